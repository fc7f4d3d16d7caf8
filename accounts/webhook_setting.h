#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// Which kinds of alert the window tells (in the tray and over the webhook)
// and how gravely, by the kinds' names: kept in the global settings under
// "alerts" as {"off": [kind, ...], "severity": {kind: "info" | "warning" |
// "critical"}}, apart from the webhook, so that an older program that
// rewrites the webhook block keeps them. Names this program does not know
// (a newer one's kinds) are kept as they are.
struct AlertChoiceSetting {
  std::vector<std::string> off;                  // kinds not told; none: every kind
  std::map<std::string, std::string> severity;   // kind -> severity in place of the rules' own
  // The webhook's digest window in seconds (alerts of a kind within it make
  // one message); none: the default.
  std::optional<std::int64_t> digest_seconds;
  bool operator==(const AlertChoiceSetting&) const = default;
};

inline constexpr const char* kAlertChoicesKey = "alerts";

}  // namespace campaign_desk
