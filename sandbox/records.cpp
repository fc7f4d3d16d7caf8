/*
 * Turns orders, positions, margin figures and refusals into the JSON objects the servers send.
 * Values held in whole steps and amounts held as doubles are both written as decimal text, with
 * the symbol's own decimals for prices and quantities and a fixed number for money. Times go
 * through iso_time.
 */
#include "sandbox/records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "sandbox/fixed_decimal.h"

namespace campaign_desk::sandbox {
namespace {

// For balances, margins and profit figures; prices use the decimals of their symbol instead.
constexpr int kMoneyDecimals = 6;

}  // namespace

Json refusal_record(const Refusal& refusal) {
  Json body = Json::object();
  body["code"] = refusal.status;
  body["message"] = refusal.message;
  return body;
}

// Writes a single line with non-ASCII characters escaped. The replace handler puts U+FFFD in place
// of invalid UTF-8, where the default would throw.
std::string answer_text(const Json& body) { return body.dump(-1, ' ', true, Json::error_handler_t::replace); }

// Gives UTC text from seconds since the epoch. floor keeps the fraction positive for times before
// 1970: -0.25 becomes second -1 and 750 ms.
std::string iso_time(double seconds) {
  const double whole = std::floor(seconds);
  const std::time_t time = static_cast<std::time_t>(whole);
  std::tm utc{};
  gmtime_r(&time, &utc);
  // Cuts off instead of rounding, so .9996 gives 999 and not a four-digit 1000.
  const int millis = std::min(999, static_cast<int>((seconds - whole) * 1000.0));
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

Json order_record(const Order& order, const Market& market) {
  const SymbolSpec& spec = market.spec();
  Json record = Json::object();
  record["id"] = order.id;
  record["cl_ord_id"] = order.cl_ord_id;
  record["symbol"] = order.symbol;
  record["side"] = to_text(order.side);
  record["order_type"] = to_text(order.type);
  // Only a limit order has a price to show; for other types the member is present but empty.
  record["price"] = order.type == OrderType::limit ? format_fixed_decimal(order.price_units, spec.price_decimals) : "";
  record["qty"] = format_fixed_decimal(order.qty_units, spec.qty_decimals);
  record["fill_qty"] = format_fixed_decimal(order.filled_units, spec.qty_decimals);
  record["fill_avg_price"] = format_amount(order.average_fill_price, spec.price_decimals);
  record["time_in_force"] = to_text(order.time_in_force);
  record["reduce_only"] = order.reduce_only;
  record["status"] = to_text(order.status);
  // Left out, not sent empty, when there is no reason.
  if (!order.reason.empty()) record["reason"] = order.reason;
  record["created_at"] = iso_time(order.created_at);
  record["updated_at"] = iso_time(order.updated_at);
  return record;
}

Json position_record(const Position& position, const Market& market, int leverage) {
  const SymbolSpec& spec = market.spec();
  const double qty = market.qty(position.qty_units);
  const double mark = market.mark_price();
  Json record = Json::object();
  record["symbol"] = position.symbol;
  record["qty"] = format_fixed_decimal(position.qty_units, spec.qty_decimals);
  record["entry_price"] = format_amount(position.entry_price, spec.price_decimals);
  record["mark_price"] = format_fixed_decimal(market.mark_units(), spec.price_decimals);
  // The sign follows the quantity: with entry 100 and mark 110, a qty of 2 gives 20 and a qty of
  // -2 gives -20.
  record["upnl"] = format_amount(qty * (mark - position.entry_price), kMoneyDecimals);
  record["realized_pnl"] = format_amount(position.realized_pnl, kMoneyDecimals);
  record["leverage"] = std::to_string(leverage);
  record["margin_mode"] = "cross";
  record["created_at"] = iso_time(position.opened_at);
  record["updated_at"] = iso_time(position.updated_at);
  return record;
}

// balance and cross_balance both carry the cash figure; unrealized profit is reported separately.
Json balance_record(const MarginFigures& margin) {
  Json record = Json::object();
  record["balance"] = format_amount(margin.cash, kMoneyDecimals);
  record["cross_balance"] = format_amount(margin.cash, kMoneyDecimals);
  record["cross_upnl"] = format_amount(margin.unrealized_pnl, kMoneyDecimals);
  record["equity"] = format_amount(margin.equity, kMoneyDecimals);
  record["cross_margin"] = format_amount(margin.position_margin, kMoneyDecimals);
  record["locked"] = format_amount(margin.order_margin, kMoneyDecimals);
  record["cross_available"] = format_amount(margin.available, kMoneyDecimals);
  return record;
}

}  // namespace campaign_desk::sandbox
