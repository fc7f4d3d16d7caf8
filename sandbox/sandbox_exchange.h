#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/account_events.h"
#include "sandbox/faults.h"
#include "sandbox/https_server.h"
#include "sandbox/rate_limits.h"
#include "sandbox/sandbox_control.h"
#include "sandbox/sandbox_settings.h"

namespace campaign_desk::sandbox {

class ExchangeCore;
class ServerState;
class PerpsApi;
class OffchainApi;
class OriginService;
class ControlApi;
class StreamEndpoints;

// The local simulated exchange, in-process: the perpetuals origin ("/api/...",
// and the control endpoint "/sandbox/...") and the off-chain origin
// ("/v1/offchain/...") on two loopback HTTPS listeners, with a CA made at
// start and written to a file that the client trusts. Runs from
// construction until stop() or destruction.
class SandboxExchange {
 public:
  explicit SandboxExchange(SandboxSettings settings = {});
  ~SandboxExchange();
  SandboxExchange(const SandboxExchange&) = delete;
  SandboxExchange& operator=(const SandboxExchange&) = delete;

  // Where the client goes: "https://127.0.0.1:<port>" each, and the CA file.
  std::string perps_origin() const;
  std::string offchain_origin() const;
  const std::string& ca_file() const { return ca_file_; }
  const SandboxSettings& settings() const;

  // Market.
  double mark_price(const std::string& symbol = "BTC-USD") const;
  double last_price(const std::string& symbol = "BTC-USD") const;
  // Sets the mark price now; resting orders it reaches fill at once.
  void set_mark_price(const std::string& symbol, double price);
  // A straight-line path through the points; the random walk resumes after it.
  void script_price_path(const std::string& symbol, const std::vector<PricePathPoint>& path);
  void set_volatility(double bps, const std::string& symbol = "");

  // Simulated time (seconds since the epoch). With the manual clock,
  // advance() runs that much market and rewards time at once.
  double now() const;
  void advance(double seconds);

  // Faults, from the C++ side (the control endpoint reaches the same). A
  // fault on "/v1/offchain/prepare-signin" or "/v1/offchain/login" refuses
  // sign-ins for as long as it stays.
  FaultInjector& faults();

  // Ends every bearer token of the wallet at once, as an exchange may end
  // sessions early; returns how many. Its requests answer 401 from now on.
  std::size_t revoke_tokens(const std::string& address);

  // The rate limits in force and what they refused, per source address and
  // per wallet (the control endpoint's GET /sandbox/rate_limits); the reset
  // clears the counts only.
  RateLimitReport rate_limit_report() const;
  void reset_rate_limit_counts();

  // Accounts.
  void set_cash(const std::string& address, double cash);
  std::vector<std::string> account_addresses() const;
  std::optional<AccountSnapshot> account(const std::string& address) const;  // any letter case

  // Account changes (orders, positions, balance), for the streams.
  std::uint64_t add_account_listener(AccountListener listener);
  void remove_account_listener(std::uint64_t id);

  // The listeners, for connection counts, raw request records (when
  // `record_raw_requests` is set) and the WebSocket upgrade hook.
  HttpsServer& perps_server() { return *perps_server_; }
  HttpsServer& offchain_server() { return *offchain_server_; }

  void stop();

 private:
  void run_ticker();

  std::unique_ptr<ExchangeCore> core_;
  std::unique_ptr<ServerState> server_;  // sign-in, sessions, faults and the request log, beside the core
  std::unique_ptr<SandboxControl> control_;
  std::unique_ptr<RateLimiter> rate_limiter_;  // one for both origins
  std::unique_ptr<PerpsApi> perps_api_;
  std::unique_ptr<OffchainApi> offchain_api_;
  std::unique_ptr<OriginService> perps_service_;
  std::unique_ptr<OriginService> offchain_service_;
  std::unique_ptr<ControlApi> control_api_;

  std::string temp_dir_;  // made when no CA path was given; removed at the end
  std::string ca_file_;
  std::unique_ptr<HttpsServer> perps_server_;
  std::unique_ptr<HttpsServer> offchain_server_;
  std::unique_ptr<StreamEndpoints> stream_endpoints_;  // "/ws", "/ws-order" on the perpetuals listener

  std::mutex ticker_mutex_;
  std::condition_variable ticker_wake_;
  bool stopping_ = false;
  std::thread ticker_;
};

}  // namespace campaign_desk::sandbox
