/*
 * Converts the trading enums to lowercase words and, except for OrderStatus, back again. The
 * parsers accept exactly the words to_text produces, so "BUY" or an empty text gives nullopt, and
 * the caller decides what to do about it. A new enumerator needs its word in both directions.
 */
#include "sandbox/trading_types.h"

namespace campaign_desk::sandbox {

std::string_view to_text(Side side) { return side == Side::buy ? "buy" : "sell"; }

std::string_view to_text(OrderType type) { return type == OrderType::limit ? "limit" : "market"; }

std::string_view to_text(TimeInForce time_in_force) {
  switch (time_in_force) {
    case TimeInForce::gtc: return "gtc";
    case TimeInForce::ioc: return "ioc";
    case TimeInForce::alo: return "alo";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "";
}

std::string_view to_text(OrderStatus status) {
  switch (status) {
    case OrderStatus::open: return "open";
    case OrderStatus::filled: return "filled";
    case OrderStatus::canceled: return "canceled";
    case OrderStatus::rejected: return "rejected";
  }
  return "";
}

std::optional<Side> side_from_text(std::string_view text) {
  if (text == "buy") return Side::buy;
  if (text == "sell") return Side::sell;
  return std::nullopt;
}

std::optional<OrderType> order_type_from_text(std::string_view text) {
  if (text == "limit") return OrderType::limit;
  if (text == "market") return OrderType::market;
  return std::nullopt;
}

std::optional<TimeInForce> time_in_force_from_text(std::string_view text) {
  if (text == "gtc") return TimeInForce::gtc;
  if (text == "ioc") return TimeInForce::ioc;
  if (text == "alo") return TimeInForce::alo;
  return std::nullopt;
}

}  // namespace campaign_desk::sandbox
