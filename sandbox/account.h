#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/market.h"
#include "sandbox/rewards.h"
#include "sandbox/trading_types.h"

namespace campaign_desk::sandbox {

// Margin figures of the cross-margin account, in USD.
struct MarginFigures {
  double cash = 0;             // starting balance plus realised profit and loss
  double unrealized_pnl = 0;
  double equity = 0;           // cash + unrealised
  double position_margin = 0;  // open positions at the mark, over their leverage
  double order_margin = 0;     // resting orders that can add to a position, over their leverage
  double available = 0;        // equity minus both margins
};

// Everything the sandbox knows about one wallet. Guarded by Account::mutex.
struct AccountBook {
  std::string address;  // lowercase
  double cash = 0;
  std::map<std::string, int> leverage;         // per symbol; default when absent
  std::map<std::string, Position> positions;   // only non-flat ones
  std::map<std::int64_t, Order> open_orders;   // by id
  std::deque<Order> closed_orders;             // most recent last, bounded
  RewardsState rewards;
  std::set<std::pair<std::string, std::uint64_t>> connections;  // (origin, connection id)
  std::uint64_t requests_seen = 0;

  int leverage_for(const std::string& symbol, int default_leverage) const;
  // An order by id (open or closed), or nullptr.
  const Order* find_order(std::int64_t id) const;
  const Order* find_order_by_client_id(const std::string& cl_ord_id) const;
  void archive(Order order);  // keeps the most recent closed orders

  // Cross-margin figures at the markets' current mark prices.
  MarginFigures margin(const MarketDirectory& markets, int default_leverage) const;
};

class Account {
 public:
  explicit Account(std::string address, double starting_balance) {
    book_.address = std::move(address);
    book_.cash = starting_balance;
  }
  std::mutex& mutex() { return mutex_; }
  AccountBook& book() { return book_; }  // hold mutex() while using it

 private:
  std::mutex mutex_;
  AccountBook book_;
};

}  // namespace campaign_desk::sandbox
