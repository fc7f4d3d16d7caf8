#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/webhook_setting.h"
#include "alerts/alert_digest.h"

namespace campaign_desk::alerts {

// How a message's body is shaped for the receiver.
enum class WebhookFormat { json, telegram, discord, slack, ntfy };
std::optional<WebhookFormat> webhook_format_named(std::string_view name);

// Where alerts go. The URL may carry a token (a Telegram bot's is in its
// path), so only `shown` (scheme and host) is ever logged.
struct WebhookTarget {
  std::string url;
  std::string scheme;  // "https", or "http" to a loopback host
  std::string host;    // without the port
  std::string chat_id;  // the query's chat_id, if any (Telegram)

  std::string shown() const { return scheme + "://" + host; }
  bool plain_http() const { return scheme == "http"; }
};

// Checks and splits a webhook URL: https, or http only to 127.0.0.1, ::1 or
// localhost. Throws std::invalid_argument with a message that does not repeat
// the URL.
WebhookTarget parse_webhook_target(std::string_view url);

// Why a saved webhook setting cannot be used ("" when it can): the URL must
// be https (http only to a loopback host), the format one of the five, and
// Telegram needs a chat id (given, or in the URL). Never repeats the URL.
std::string webhook_setting_problem(const WebhookSetting& setting);

struct WebhookBody {
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

// The request body of a message in a format; `chat_id` for Telegram.
WebhookBody webhook_body(WebhookFormat format, const AlertMessage& message, const std::string& chat_id);

}  // namespace campaign_desk::alerts
