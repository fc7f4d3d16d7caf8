#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "sandbox/exchange_core.h"
#include "sandbox/request_log.h"
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

// A copy of one account's state, for tests and the control endpoint.
struct AccountSnapshot {
  std::string address;
  MarginFigures margin;
  std::map<std::string, int> leverage;  // symbols whose leverage was set
  std::vector<Order> open_orders;
  std::vector<Order> closed_orders;     // most recent last
  std::vector<Position> positions;
  RewardsState rewards;
  std::vector<RequestLogEntry> requests;  // its entries still in the request log, most recent last
  std::size_t connections = 0;            // distinct connections that carried its requests
  std::uint64_t requests_seen = 0;

  double maker_points() const { return rewards.points; }  // raw units
  double maker_hours() const { return rewards.maker_hours; }
  // The position of a symbol, or nothing when flat.
  std::optional<Position> position(const std::string& symbol) const;
};

// A point of a scripted price path, `after_seconds` from now.
struct PricePathPoint {
  double after_seconds = 0;
  double price = 0;
};

// Operations that steer and inspect the sandbox from outside the exchange
// interface: prices, time, balances, and snapshots. Used by the C++ facade and
// by the control endpoint.
class SandboxControl {
 public:
  explicit SandboxControl(ServerState& server) : core_(server.core()), request_log_(server.request_log()) {}

  // Sets the mark price at once and fills the resting orders it reaches.
  // Throws std::invalid_argument on an unknown symbol or a price not in (0, 1e12].
  void set_mark_price(const std::string& symbol, double price);
  void script_price_path(const std::string& symbol, const std::vector<PricePathPoint>& path);
  void set_volatility(const std::string& symbol, double bps);  // empty symbol: every market
  double mark_price(const std::string& symbol) const;
  double last_price(const std::string& symbol) const;

  // Manual clock: runs the market and the rewards for that many seconds.
  // Throws std::logic_error with a real-time clock, std::invalid_argument
  // beyond 0 to 30 days.
  void advance(double seconds);
  double now() const { return core_.clock().now(); }

  // Sets an account's cash balance (opening the account when new).
  void set_cash(const std::string& address, double cash);

  std::vector<std::string> account_addresses() const;
  std::optional<AccountSnapshot> account(const std::string& address) const;

  // The control endpoint's view: markets, clock and a line per account.
  Json state() const;

 private:
  Market& market(const std::string& symbol) const;

  ExchangeCore& core_;
  const RequestLog& request_log_;
};

}  // namespace campaign_desk::sandbox
