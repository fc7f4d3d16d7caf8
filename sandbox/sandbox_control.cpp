/*
 * Steers the simulation from outside and copies its state out for inspection. The setters check
 * their input and throw before they change anything, then act on a Market or on the shared core; a
 * balance change goes through change_account so that an event can go with it. Account reads hold
 * that account's mutex while they copy, one account at a time.
 */
#include "sandbox/sandbox_control.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sandbox/fixed_decimal.h"
#include "sandbox/records.h"
#include "sandbox/sign_in.h"

namespace campaign_desk::sandbox {
namespace {

constexpr double kMaxPrice = 1e12;                 // far above any market, far below fixed-point overflow
constexpr double kMaxAdvanceSeconds = 30 * 86400.0;  // thirty days

}  // namespace

std::optional<Position> AccountSnapshot::position(const std::string& symbol) const {
  for (const auto& held : positions)
    if (held.symbol == symbol) return held;
  return std::nullopt;
}

// Callers never see a null market, since an unknown symbol throws here. The method can be const
// and still return a mutable Market because core_ is a reference, which const does not reach
// through.
Market& SandboxControl::market(const std::string& symbol) const {
  Market* found = core_.markets().find(symbol);
  if (!found) throw std::invalid_argument("unknown symbol: " + symbol);
  return *found;
}

void SandboxControl::set_mark_price(const std::string& symbol, double price) {
  // The comparisons are negated so that NaN, which fails every comparison, is rejected too.
  if (!(price > 0) || !(price <= kMaxPrice)) throw std::invalid_argument("the price must be above 0 and at most 1e12");
  Market& target = market(symbol);
  target.set_mark(target.to_units(price));
  // Runs after set_mark, so that resting orders are matched against the new price within this
  // call.
  core_.fill_crossed_orders();
}

void SandboxControl::script_price_path(const std::string& symbol, const std::vector<PricePathPoint>& path) {
  Market& target = market(symbol);
  // Offsets count from the time the simulation has reached: with a start of 1000, a point 5
  // seconds on becomes a waypoint at 1005.
  const double start = core_.simulated_until();
  std::vector<PriceWaypoint> waypoints;
  for (const auto& point : path) {
    if (!(point.price > 0) || !(point.price <= kMaxPrice) || !(point.after_seconds >= 0) ||
        !(point.after_seconds <= kMaxAdvanceSeconds))
      throw std::invalid_argument("path points need a price above 0 (at most 1e12) and a time from now to 30 days on");
    waypoints.push_back({start + point.after_seconds, point.price});
  }
  // Reached only when every point has passed its checks, so one bad point leaves the market's
  // present path in place.
  target.script_path(start, std::move(waypoints));
}

void SandboxControl::set_volatility(const std::string& symbol, double bps) {
  // NaN is not below 0, so the isfinite test is what catches it, along with infinity.
  if (bps < 0 || !std::isfinite(bps)) throw std::invalid_argument("volatility must not be negative");
  if (!symbol.empty()) {
    market(symbol).set_volatility(bps);
    return;
  }
  for (const auto& each : core_.markets().all()) each->set_volatility(bps);
}

double SandboxControl::mark_price(const std::string& symbol) const { return market(symbol).mark_price(); }
double SandboxControl::last_price(const std::string& symbol) const { return market(symbol).last_price(); }

void SandboxControl::advance(double seconds) {
  if (core_.clock().mode() != ClockMode::manual)
    throw std::logic_error("advance() needs the manual clock; this sandbox runs in real time");
  // Each simulated second is a step: a bound keeps one call from holding the
  // sandbox (and its shutdown) for ages.
  if (!(seconds >= 0) || !(seconds <= kMaxAdvanceSeconds))
    throw std::invalid_argument("seconds must be from 0 to 30 days (2592000)");
  // Counts from the time already simulated, so successive calls add up: 10 and then 20 seconds
  // move it by 30.
  core_.advance_to(core_.simulated_until() + seconds);
}

void SandboxControl::set_cash(const std::string& address, double cash) {
  const auto normalized = normalize_address(address);
  if (!normalized) throw std::invalid_argument("not a wallet address: " + address);
  if (!std::isfinite(cash)) throw std::invalid_argument("the balance must be a number");
  // Opened under the normalized address, so that different spellings of one wallet lead to the
  // same account.
  auto account = core_.open_account(*normalized);
  core_.change_account(*account, [&](AccountBook& book, std::vector<AccountEvent>* events) {
    book.cash = cash;
    // The margin is computed after the cash is set, so the event carries the new balance. A null
    // `events` means that no event is to be collected.
    if (events) events->push_back({AccountEvent::Kind::balance, book.address, balance_record(core_.trading().margin(book))});
  });
}

std::vector<std::string> SandboxControl::account_addresses() const {
  std::vector<std::string> addresses;
  for (const auto& account : core_.accounts()) {
    std::lock_guard lock(account->mutex());
    addresses.push_back(account->book().address);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

// A malformed address and an account that does not exist both give nullopt; unlike set_cash, this
// neither throws nor opens an account.
std::optional<AccountSnapshot> SandboxControl::account(const std::string& address) const {
  const auto normalized = normalize_address(address);
  const auto account = normalized ? core_.find_account(*normalized) : nullptr;
  if (!account) return std::nullopt;
  // Held until the return, so the book's figures in the snapshot all belong to the same moment.
  // The snapshot holds copies and can be used after the lock is gone.
  std::lock_guard lock(account->mutex());
  const AccountBook& book = account->book();
  AccountSnapshot snapshot;
  snapshot.address = book.address;
  snapshot.margin = core_.trading().margin(book);
  snapshot.leverage = book.leverage;
  for (const auto& [id, order] : book.open_orders) snapshot.open_orders.push_back(order);
  snapshot.closed_orders.assign(book.closed_orders.begin(), book.closed_orders.end());
  for (const auto& [symbol, position] : book.positions) snapshot.positions.push_back(position);
  snapshot.rewards = book.rewards;
  snapshot.connections = book.connections.size();
  snapshot.requests_seen = book.requests_seen;
  // Takes the log's mutex while the account's is held. Code that holds the log's mutex must
  // therefore not lock an account, or the two could deadlock. The log drops old entries, so this
  // list may be shorter than requests_seen.
  snapshot.requests = request_log_.of(book.address);
  return snapshot;
}

Json SandboxControl::state() const {
  Json markets = Json::array();
  for (const auto& market : core_.markets().all()) {
    const int decimals = market->spec().price_decimals;
    Json entry = Json::object();
    entry["symbol"] = market->spec().name;
    entry["mark_price"] = format_fixed_decimal(market->mark_units(), decimals);
    entry["last_price"] = format_fixed_decimal(market->last_units(), decimals);
    entry["volatility_bps"] = market->volatility();
    entry["scripted"] = market->script_running();
    markets.push_back(std::move(entry));
  }
  Json accounts = Json::array();
  for (const auto& account : core_.accounts()) {
    // Locked per account and released before the next, so the rows may come from slightly
    // different moments while requests are running.
    std::lock_guard lock(account->mutex());
    const AccountBook& book = account->book();
    const MarginFigures margin = core_.trading().margin(book);
    Json entry = Json::object();
    entry["address"] = book.address;
    entry["cross_available"] = format_amount(margin.available, 6);
    entry["equity"] = format_amount(margin.equity, 6);
    entry["open_orders"] = book.open_orders.size();
    entry["positions"] = book.positions.size();
    // Points accrue as fractions; the floor reports whole raw units, so 1234.9 shows as 1234.
    entry["maker_point"] = static_cast<std::int64_t>(std::floor(book.rewards.points));
    entry["maker_hours"] = book.rewards.maker_hours;
    entry["requests"] = book.requests_seen;
    entry["connections"] = book.connections.size();
    accounts.push_back(std::move(entry));
  }
  Json state = Json::object();
  state["clock"] = core_.clock().mode() == ClockMode::manual ? "manual" : "real";
  state["now"] = core_.clock().now();
  state["markets"] = std::move(markets);
  state["accounts"] = std::move(accounts);
  return state;
}

}  // namespace campaign_desk::sandbox
