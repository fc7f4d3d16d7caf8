/*
 * Checks a webhook's address and settings, and writes a digest message in the form the chosen
 * service takes. parse_webhook_target splits the address and refuses a scheme or host it does not
 * allow; webhook_setting_problem runs the same parse and returns the error as text for the user.
 * webhook_body then builds the headers and body for one message. Nothing here sends anything or
 * keeps state between calls.
 */
#include "alerts/webhook_format.h"

#include <stdexcept>

#include <fmt/format.h>

namespace campaign_desk::alerts {

namespace {

bool is_loopback(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "127.0.0.1";
}

// The value of `name` in a URL's query, as written (chat ids need no decoding).
std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The size test comes first so that the index is within the pair. Requiring '=' right after
    // the name keeps "chat_id2=5" from matching chat_id. The first match wins.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "";
}

Json alert_json(const Alert& alert) {
  return Json{{"account", alert.account}, {"wallet", alert.wallet},   {"time", iso_utc(alert.time)},
              {"figures", alert.figures}, {"text", alert.text}};
}

Json event_json(const AlertMessage& message) {
  Json body{{"event", kind_name(message.kind)},
            {"severity", severity_name(message.severity)},
            {"time", iso_utc(message.time)},
            {"count", message.count},
            {"text", message.text}};
  // A single alert also has its fields at the top level, so a receiver need not open the list;
  // accounts is filled either way. front() relies on the digest keeping at least one alert per
  // message.
  if (message.count == 1) {
    const Alert& alert = message.alerts.front();
    body["account"] = alert.account;
    body["wallet"] = alert.wallet;
    body["figures"] = alert.figures;
  }
  Json accounts = Json::array();
  for (const Alert& alert : message.alerts) accounts.push_back(alert_json(alert));
  body["accounts"] = std::move(accounts);
  if (message.dropped > 0) body["dropped"] = message.dropped;
  return body;
}

std::string ntfy_priority(AlertSeverity severity) {
  switch (severity) {
    case AlertSeverity::critical: return "urgent";
    case AlertSeverity::warning: return "high";
    case AlertSeverity::info: return "default";
  }
  return "default";
}

const std::pair<std::string, std::string> kJsonType{"Content-Type", "application/json"};

}  // namespace

// Names match exactly, in lower case. An unknown name gives none, which webhook_setting_problem
// reports to the user.
std::optional<WebhookFormat> webhook_format_named(std::string_view name) {
  if (name == "json") return WebhookFormat::json;
  if (name == "telegram") return WebhookFormat::telegram;
  if (name == "discord") return WebhookFormat::discord;
  if (name == "slack") return WebhookFormat::slack;
  if (name == "ntfy") return WebhookFormat::ntfy;
  return std::nullopt;
}

WebhookTarget parse_webhook_target(std::string_view url) {
  WebhookTarget target;
  target.url = std::string(url);
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) throw std::invalid_argument("提醒地址须以 https:// 开头");
  target.scheme = std::string(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  // The host part ends at the first '/', '?' or '#', so a query can follow it without a path. If
  // none is there, npos makes substr take all the rest.
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  // Anything up to the last '@' is user information, not host. Cutting it first matters for the
  // http rule below: in "localhost@example" the host is example, so http is refused.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so its end is the bracket rather than the port's colon:
  // "[::1]:8080" gives "::1", the form is_loopback compares with.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("提醒地址的主机无效");
    target.host = std::string(authority.substr(1, close - 1));
  } else {
    target.host = std::string(authority.substr(0, authority.find(':')));
  }
  if (target.host.empty()) throw std::invalid_argument("提醒地址缺少主机");
  // Plain http is limited to this machine because it would carry the alerts, and any key in the
  // address, unencrypted over the network.
  if (target.scheme != "https" && !(target.scheme == "http" && is_loopback(target.host)))
    throw std::invalid_argument("提醒地址须为 https（http 仅限本机 127.0.0.1、::1、localhost）");
  if (authority_end != std::string_view::npos) {
    std::string_view tail = rest.substr(authority_end);
    if (const auto query = tail.find('?'); query != std::string_view::npos) {
      std::string_view query_text = tail.substr(query + 1);
      // The fragment is cut off, or "?chat_id=5#top" would give "5#top".
      query_text = query_text.substr(0, query_text.find('#'));
      target.chat_id = query_value(query_text, "chat_id");
    }
  }
  return target;
}

std::string webhook_setting_problem(const WebhookSetting& setting) {
  const auto format = webhook_format_named(setting.format);
  if (!format) return fmt::format("未知的提醒格式：{}（可选 json、telegram、discord、slack、ntfy）", setting.format);
  WebhookTarget target;
  try {
    target = parse_webhook_target(setting.url);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  // Either source of the chat id is enough. webhook_body looks at neither the setting nor the
  // address, so its caller has to pass the id that applies.
  if (*format == WebhookFormat::telegram && setting.chat_id.empty() && target.chat_id.empty())
    return "telegram 格式需要 chat id（填写，或写在地址的 chat_id 中）";
  // An empty text means the setting can be used.
  return {};
}

WebhookBody webhook_body(WebhookFormat format, const AlertMessage& message, const std::string& chat_id) {
  switch (format) {
    case WebhookFormat::json: return {{kJsonType}, event_json(message).dump()};
    case WebhookFormat::telegram: return {{kJsonType}, Json{{"chat_id", chat_id}, {"text", message.text}}.dump()};
    case WebhookFormat::discord: return {{kJsonType}, Json{{"content", message.text}}.dump()};
    case WebhookFormat::slack: return {{kJsonType}, Json{{"text", message.text}}.dump()};
    case WebhookFormat::ntfy:
      // Here the body is the bare text, so kind and severity travel in the headers. The other chat
      // formats send only the text, and the json format has both as fields.
      return {{{"Content-Type", "text/plain; charset=utf-8"},
               {"Title", fmt::format("campaign_desk: {}", kind_name(message.kind))},
               {"Priority", ntfy_priority(message.severity)}},
              message.text};
  }
  return {};
}

}  // namespace campaign_desk::alerts
