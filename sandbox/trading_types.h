#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk::sandbox {

enum class Side { buy, sell };
enum class OrderType { limit, market };
enum class TimeInForce { gtc, ioc, alo };
enum class OrderStatus { open, filled, canceled, rejected };

std::string_view to_text(Side side);
std::string_view to_text(OrderType type);
std::string_view to_text(TimeInForce time_in_force);
std::string_view to_text(OrderStatus status);
std::optional<Side> side_from_text(std::string_view text);
std::optional<OrderType> order_type_from_text(std::string_view text);
std::optional<TimeInForce> time_in_force_from_text(std::string_view text);

// A new order as checked from a request: prices and quantities in whole steps.
struct NewOrder {
  std::string symbol;
  Side side = Side::buy;
  OrderType type = OrderType::limit;
  TimeInForce time_in_force = TimeInForce::gtc;
  bool reduce_only = false;
  std::int64_t price_units = 0;  // limit price; 0 for market orders
  std::int64_t qty_units = 0;
  std::string cl_ord_id;
};

struct Order {
  std::int64_t id = 0;
  std::string cl_ord_id;
  std::string symbol;
  Side side = Side::buy;
  OrderType type = OrderType::limit;
  TimeInForce time_in_force = TimeInForce::gtc;
  bool reduce_only = false;
  std::int64_t price_units = 0;
  std::int64_t qty_units = 0;
  std::int64_t filled_units = 0;
  double average_fill_price = 0;
  OrderStatus status = OrderStatus::open;
  double fees = 0;      // USD paid on its fills
  bool maker = false;   // its fills were of a resting order (else it took liquidity)
  std::string reason;  // why it was rejected or cancelled
  double created_at = 0;
  double updated_at = 0;

  std::int64_t remaining_units() const { return qty_units - filled_units; }
  int direction() const { return side == Side::buy ? 1 : -1; }
};

// An open position: signed quantity (above 0 long) and average entry price.
struct Position {
  std::string symbol;
  std::int64_t qty_units = 0;
  double entry_price = 0;
  double realized_pnl = 0;
  double opened_at = 0;
  double updated_at = 0;
};

}  // namespace campaign_desk::sandbox
