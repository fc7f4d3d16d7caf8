#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sandbox/connection_limits.h"

namespace campaign_desk::sandbox {

// One tradable market.
struct SymbolSpec {
  std::string name;
  int price_decimals = 2;            // price step 10^-price_decimals
  int qty_decimals = 3;              // quantity step 10^-qty_decimals
  std::int64_t min_qty_units = 1;    // smallest order, in quantity steps
  int max_leverage = 100;
  double start_price = 100000.0;
};

// BTC-USD (prices in cents, quantities in 0.001 BTC) and ETH-USD.
std::vector<SymbolSpec> default_symbols();

// How resting orders earn the campaign rewards.
struct RewardRules {
  // Maker points, in the raw units the client divides by 1,000,000: per BTC
  // of a resting order per hour at the full tier (50,000 shown points, so two
  // 2-BTC quotes earn 200,000 an hour).
  double points_per_btc_hour = 50'000'000'000.0;
  double min_rest_seconds = 3.0;  // an order earns only after resting this long
  // Maker hours: a clock hour counts when a bid and an ask both rested within
  // `hours_band_bps` of the mark price for at least `hours_min_seconds`; it
  // adds multiplier * min(bid size, ask size, size cap) / 2.
  double hours_band_bps = 10.0;
  double hours_min_seconds = 1800.0;
  double hours_size_cap = 2.0;
  double hours_multiplier = 1.0;
};

// The share of maker points an order earns at a distance from the mark price.
double points_tier(double distance_bps);

// The request limits the real exchange documents, enforced so that a
// client's behaviour under them can be tried here. A request over a limit is
// answered 429 with Retry-After and not carried out; only accepted requests
// use up a limit. The control endpoint is never limited.
struct RateLimits {
  bool enabled = true;
  // Per source address, over both origins: at most this many accepted
  // requests in any one second (a sliding window).
  int requests_per_ip_per_second = 50;
  // Per wallet (requests with a valid bearer token): a bucket of credits,
  // full at the start; each request takes `credits_per_request`. 900 / 45 is
  // a burst of 20; 1000 / 45 about 22 a second sustained.
  double wallet_credit_cap = 900;
  double credits_per_request = 45;
  double credit_refill_per_second = 1000;
  // Account streams, per source address: open at once, and upgrades in any
  // one minute; an upgrade over either is answered 429.
  int ws_connections_per_ip = 10;
  int new_ws_connections_per_minute = 30;
};

enum class ClockMode {
  real,    // simulated time is the wall clock; a thread moves the market
  manual,  // time stands still until advance() moves it
};

struct SandboxSettings {
  unsigned short perps_port = 0;     // 0: a free port
  unsigned short offchain_port = 0;  // 0: a free port
  std::string ca_file;               // where to write the CA; empty: a temporary folder

  std::uint64_t seed = 1;         // of the mark price's random walk
  double volatility_bps = 1.0;    // standard deviation of the mark price move per sqrt(second), in basis points
  double starting_balance = 10000.0;
  int default_leverage = 10;
  // Fees on each fill, as shares of its notional (price x quantity), taken
  // from the account's cash: a resting order that the market reaches pays the
  // maker rate, an order that fills on arrival the taker rate. The exchange's
  // documented rates: 0.01 % and 0.04 %.
  double maker_fee_rate = 0.0001;
  double taker_fee_rate = 0.0004;
  bool points_as_text = false;    // `maker_point` as decimal text instead of a number
  std::vector<SymbolSpec> symbols = default_symbols();
  RewardRules rewards;

  ClockMode clock = ClockMode::real;
  double manual_start_time = 0;   // seconds since the epoch; 0: the start of the current wall-clock hour
  double manual_step_seconds = 1.0;  // advance() moves time in steps of at most this
  std::chrono::milliseconds tick_interval{100};  // real mode: how often the market moves

  double signature_window_seconds = 60.0;  // allowed |x-request-timestamp - now|
  double nonce_ttl_seconds = 300.0;        // a sign-in message must be signed within this
  double max_token_seconds = 604800.0;     // longest bearer token lifetime granted

  // Account streams ("/ws", "/ws-order"): how often the server pings each
  // connection, as the real exchange does; 0: never.
  std::chrono::milliseconds stream_ping_interval{std::chrono::seconds(10)};

  // Each listener's connection cap and deadlines.
  ConnectionLimits connection_limits;

  RateLimits rate_limits;

  // Control endpoint ("/sandbox/..." on the perpetuals origin); empty: disabled.
  std::string control_token;

  // The accounts' request log, one for all accounts: at most this many
  // entries and about this many bytes; the oldest go first.
  std::size_t request_log_limit = 10'000;
  std::size_t request_log_bytes = 16 << 20;
  // Keep every request in the HTTPS servers too, the most recent
  // `HttpsServer::Options::max_recorded_requests` of each.
  bool record_raw_requests = false;

  // Wall clock for token lifetimes, nonces and request timestamps, in seconds
  // since the epoch; empty: the system clock. Tests shift it.
  std::function<double()> wall_clock;
};

}  // namespace campaign_desk::sandbox
