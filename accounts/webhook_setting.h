#pragma once

#include <string>

#include "common/json.h"

namespace campaign_desk {

// Where the window sends its alerts: kept in the accounts file's global
// settings under "webhook" as {"url": <sealed>, "format": ..., "chat_id": ...}.
// Programs that know only the strategy options take the keys they know from
// that block and keep the rest as it is.
struct WebhookSetting {
  std::string url;  // clear only in memory: it may hold a bot token
  std::string format = "json";
  std::string chat_id;
};

inline constexpr const char* kWebhookSettingKey = "webhook";
inline constexpr const char* kWebhookUrlKey = "url";

}  // namespace campaign_desk
