#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/crypto/wiped_string.h"

namespace campaign_desk {

class EgressBudgets;

// Map from URL scheme ("http", "https") to a proxy URL (http://, https://,
// socks5://, socks5h://), possibly with a user name and password.
using ProxyMap = std::map<std::string, std::string>;

// The proxy map of an account's proxy text: both schemes to the same URL, or
// nothing for an empty text.
std::optional<ProxyMap> make_proxy_map(const std::string& proxy_url);

// The proxy for a request URL: the entry of the URL's scheme, if any.
std::optional<WipedString> proxy_for_url(const std::optional<ProxyMap>& proxy, std::string_view url);

// A proxy URL with any user name and password taken out, safe to log.
std::string redact_proxy_url(std::string_view proxy_url);
// The text with every appearance of the proxy URL's user info (and the "@"
// after it) taken out, for errors that quote the proxy.
std::string redact_proxy_credentials(std::string text, std::string_view proxy_url);

// How a session keeps its sign-in alive (see StandXAuthFixed).
struct RenewalSettings {
  // Renew once this share of the token's lifetime has passed (0 < share < 1).
  double renew_at_share = 0.8;
  // After a failed renewal the next try waits this long, doubling per failure
  // up to `backoff_max`.
  std::chrono::milliseconds backoff_base{std::chrono::seconds(30)};
  std::chrono::milliseconds backoff_max{std::chrono::minutes(10)};

  // The wait after `failures` failed renewals in a row (1, 2, ...).
  std::chrono::milliseconds backoff_after(int failures) const;
};

// A token bucket: `per_second` turns a second, at most `burst` saved up.
// At most burst + per_second turns fall in any one second, so a budget below
// the exchange's figure holds whether it counts a sliding second or a bucket.
struct BudgetRate {
  double per_second = 40;
  double burst = 5;
};

// The client's share of the exchange's documented limits: 50 requests a
// second per source IP (an egress), and per wallet a bucket of 900 credits,
// 45 a request, refilled at 1,000 a second (bursts of 20, 22 a second).
struct RequestLimits {
  static constexpr const char* kEgressRateVariable = "CAMPAIGN_DESK_EGRESS_REQUESTS_PER_SECOND";

  BudgetRate egress{40, 5};
  BudgetRate account{18, 12};
  // A request that gets no turn within this fails as a time-out would.
  std::chrono::milliseconds max_wait{std::chrono::seconds(30)};
  // A refusal (429) without Retry-After pauses the egress this long, doubled
  // for each refusal in a row up to `refusal_backoff_max`, with jitter.
  std::chrono::milliseconds refusal_backoff{std::chrono::seconds(1)};
  std::chrono::milliseconds refusal_backoff_max{std::chrono::seconds(30)};
  // What one quoting account asks of its egress at steady state, the figure
  // the planning divides the egress by: about 1.1 in a calm market and 2.2
  // at the sandbox's usual volatility with the default settings, where it
  // re-quotes every few seconds (bench/README.md).
  double requests_per_account_second = 2.0;

  // Accounts one egress carries at full pace.
  int accounts_per_egress() const;
};

struct HttpTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds read{60};  // bound on each wait for data, not on the whole transfer
};

// Where the exchange lives and whom to trust. Origins are "https://host[:port]"
// without a trailing "/"; TLS verification is always on, and `ca_file` only
// adds a trusted CA (the local sandbox exchange's) to the system's.
struct ExchangeSettings {
  static constexpr const char* kDefaultPerpsOrigin = "https://perps.standx.com";
  static constexpr const char* kDefaultOffchainOrigin = "https://api.standx.com";
  static constexpr const char* kPerpsOriginVariable = "CAMPAIGN_DESK_PERPS_ORIGIN";
  static constexpr const char* kOffchainOriginVariable = "CAMPAIGN_DESK_OFFCHAIN_ORIGIN";

  std::string perps_origin = kDefaultPerpsOrigin;        // base_url of the REST client
  std::string offchain_origin = kDefaultOffchainOrigin;  // offchain_base_url
  std::string ca_file;                                   // extra trusted CA certificate (PEM), optional
  // Of each framed REST request (the campaign queries and the sign-in keep
  // their own). Tests shorten them to meet a time-out in seconds.
  HttpTimeouts rest_timeouts;
  RenewalSettings renewal;
  RequestLimits limits;
  // The request budgets of the egresses, shared by every session made with
  // these settings; none means requests go out unbudgeted (tests of single
  // requests). ExchangeSessionFactory always makes them.
  std::shared_ptr<EgressBudgets> budgets;

  // Defaults overridden by CAMPAIGN_DESK_PERPS_ORIGIN, CAMPAIGN_DESK_OFFCHAIN_ORIGIN,
  // CAMPAIGN_DESK_CA_FILE, CAMPAIGN_DESK_RENEW_AT (share of the token lifetime),
  // CAMPAIGN_DESK_RENEW_BACKOFF_SECONDS (first wait after a failed renewal)
  // and CAMPAIGN_DESK_EGRESS_REQUESTS_PER_SECOND (an egress's budget) where
  // set. Throws std::invalid_argument on an origin that is not https or a
  // value out of range.
  static ExchangeSettings from_environment();

  // Stream URLs: "wss://" + host[:port] of the perpetuals origin + path.
  std::string ws_url() const;        // ".../ws"
  std::string ws_order_url() const;  // ".../ws-order"
};

// An origin checked and normalised: https scheme, a host, an optional port,
// no path, no trailing "/". Throws std::invalid_argument otherwise.
std::string normalize_origin(std::string_view origin);

}  // namespace campaign_desk
