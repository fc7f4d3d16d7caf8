/*
 * Builds the exchange client's settings from environment variables, keeping the structs' defaults
 * for what is unset. from_environment() passes both origins through normalize_origin() and the
 * numbers through a range check, so a bad value throws before any settings are returned. The
 * stream URLs are cut from the REST origin and count on that normalised form. Apart from this, the
 * proxy functions pick a proxy by URL scheme and take its user info out of text.
 */
#include "exchange/exchange_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "common/number_text.h"

namespace campaign_desk {

std::optional<ProxyMap> make_proxy_map(const std::string& proxy_url) {
  if (proxy_url.empty()) return std::nullopt;
  return ProxyMap{{"http", proxy_url}, {"https", proxy_url}};
}

std::optional<WipedString> proxy_for_url(const std::optional<ProxyMap>& proxy, std::string_view url) {
  if (!proxy) return std::nullopt;
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  const auto entry = proxy->find(std::string(url.substr(0, colon)));
  // An empty entry counts as no proxy, which the HTTP client turns into a direct connection.
  if (entry == proxy->end() || entry->second.empty()) return std::nullopt;
  return entry->second;
}

namespace {

struct UserInfoSpan {
  std::size_t begin;  // just after "scheme://"
  std::size_t end;    // the "@" that ends it
};

// The last "@" ends the user info: a password may itself hold "@", "/", "?"
// or "#" unescaped, and cutting too little would show it.
std::optional<UserInfoSpan> user_info_span(std::string_view proxy_url) {
  const auto scheme_end = proxy_url.find("://");
  const std::size_t begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = proxy_url.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::nullopt;
  return UserInfoSpan{begin, at};
}

void erase_all(std::string& text, const std::string& part) {
  // An empty part is found at every position and erasing it changes nothing, so the loop below
  // would never end.
  if (part.empty()) return;
  for (auto found = text.find(part); found != std::string::npos; found = text.find(part, found)) text.erase(found, part.size());
}

}  // namespace

std::string redact_proxy_url(std::string_view proxy_url) {
  const auto span = user_info_span(proxy_url);
  if (!span) return std::string(proxy_url);
  return std::string(proxy_url.substr(0, span->begin)) + std::string(proxy_url.substr(span->end + 1));
}

std::string redact_proxy_credentials(std::string text, std::string_view proxy_url) {
  const auto span = user_info_span(proxy_url);
  if (!span) return text;
  const std::string user_info(proxy_url.substr(span->begin, span->end - span->begin));
  // The longest form goes first. Were the password erased first, "bob:pw@host" would become
  // "bob:@host", the whole user info would no longer match, and the name would stay.
  erase_all(text, user_info + "@");
  erase_all(text, user_info);
  const auto colon = user_info.find(':');
  if (colon != std::string::npos) erase_all(text, user_info.substr(colon + 1));  // the password on its own
  return text;
}

std::string normalize_origin(std::string_view origin) {
  std::string text(origin);
  while (!text.empty() && text.back() == '/') text.pop_back();
  constexpr std::string_view kScheme = "https://";
  if (text.compare(0, kScheme.size(), kScheme) != 0)
    throw std::invalid_argument("exchange origin must start with https://: " + text);
  const std::string authority = text.substr(kScheme.size());
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string::npos)
    throw std::invalid_argument("exchange origin must be https://host[:port]: " + text);
  return text;
}

namespace {

// A variable that is set but empty counts as unset.
std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string stream_url(const std::string& perps_origin, const char* path) {
  return "wss://" + perps_origin.substr(std::string_view("https://").size()) + path;
}

// A positive decimal from the environment within (low, high), or nothing when unset.
std::optional<double> env_number(const char* name, double low, double high) {
  const std::string text = env_or(name, "");
  if (text.empty()) return std::nullopt;
  const auto value = parse_decimal(text);
  // Both bounds are exclusive, and the negated form also refuses a NaN, for which each comparison
  // is false.
  if (!value || !(*value > low && *value < high))
    throw std::invalid_argument(std::string(name) + " must be a number above " + shortest_number_text(low) +
                                " and below " + shortest_number_text(high) + ": " + text);
  return value;
}

}  // namespace

// With the defaults the waits are 30, 60, 120, 240 and 480 s, then 600 s, as the doubled 960 is
// capped. A base above `backoff_max` is never doubled and is returned as it is, because the cap is
// the larger of the two.
std::chrono::milliseconds RenewalSettings::backoff_after(int failures) const {
  std::chrono::milliseconds wait = backoff_base;
  for (int i = 1; i < failures && wait < backoff_max; ++i) wait *= 2;
  return std::min(wait, std::max(backoff_max, backoff_base));
}

ExchangeSettings ExchangeSettings::from_environment() {
  ExchangeSettings settings;
  settings.perps_origin = normalize_origin(env_or(kPerpsOriginVariable, kDefaultPerpsOrigin));
  settings.offchain_origin = normalize_origin(env_or(kOffchainOriginVariable, kDefaultOffchainOrigin));
  settings.ca_file = env_or("CAMPAIGN_DESK_CA_FILE", "");
  if (const auto share = env_number("CAMPAIGN_DESK_RENEW_AT", 0.0, 1.0)) settings.renewal.renew_at_share = *share;
  if (const auto seconds = env_number("CAMPAIGN_DESK_RENEW_BACKOFF_SECONDS", 0.0, 86400.0))
    settings.renewal.backoff_base = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
  if (const auto rate = env_number(RequestLimits::kEgressRateVariable, 0.0, 1001.0)) {
    // The burst keeps its share of the second, so that burst + rate stays
    // under the figure the rate was chosen below.
    const RequestLimits defaults;
    settings.limits.egress.per_second = *rate;
    // The default ratio is 5 to 40, so a rate of 24 gets a burst of 3. A rate of 4 would get 0.5
    // and is raised to 1, since a bucket capped below one could not save up a whole turn.
    settings.limits.egress.burst = std::max(1.0, *rate * defaults.egress.burst / defaults.egress.per_second);
  }
  return settings;
}

std::string ExchangeSettings::ws_url() const { return stream_url(perps_origin, "/ws"); }
std::string ExchangeSettings::ws_order_url() const { return stream_url(perps_origin, "/ws-order"); }

}  // namespace campaign_desk
