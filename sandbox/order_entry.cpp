/*
 * Turns the JSON body of an order request into a checked order, or into a refusal with a status
 * and a message. Fields are read in a fixed order and the first fault ends the reading, so a
 * client sees one problem at a time. The symbol comes first because its spec sets the decimals and
 * minimum for quantity and price, which are turned into whole units. Nothing is placed or changed
 * here; the mark price is only read as a bound.
 */
#include "sandbox/order_entry.h"

#include <cmath>

#include "sandbox/fixed_decimal.h"

namespace campaign_desk::sandbox {
namespace {

// Compared with the string's size, so it counts bytes; exactly 64 still pass.
constexpr std::size_t kMaxClientOrderId = 64;

// Quantities above this many whole units are refused outright.
constexpr std::int64_t kMaxWholeQty = 1000;

Refusal refuse(int status, std::string message) { return Refusal{status, std::move(message)}; }

}  // namespace

// Gives three outcomes: a text, an empty optional for an optional field that is absent or null, or
// a refusal. A required field never yields the empty optional, so callers dereference it without
// checking. An empty text counts as present.
std::variant<std::optional<std::string>, Refusal> read_text_field(const Json& body, const char* key, bool required) {
  if (!body.contains(key) || body[key].is_null()) {
    if (required) return refuse(400, std::string("missing field: ") + key);
    return std::optional<std::string>{};
  }
  if (!body[key].is_string()) return refuse(400, std::string(key) + " must be a text");
  return std::optional<std::string>{body[key].get<std::string>()};
}

std::variant<NewOrder, Refusal> read_new_order(const MarketDirectory& markets, const Json& body) {
  NewOrder order;
  auto symbol = read_text_field(body, "symbol", true);
  if (auto* refusal = std::get_if<Refusal>(&symbol)) return std::move(*refusal);
  order.symbol = *std::get<std::optional<std::string>>(symbol);
  // The market is kept beyond this lookup because the price check further down needs its current
  // mark.
  Market* market = markets.find(order.symbol);
  if (!market) return refuse(400, "unknown symbol: " + order.symbol);
  const SymbolSpec& spec = market->spec();

  auto side = read_text_field(body, "side", true);
  if (auto* refusal = std::get_if<Refusal>(&side)) return std::move(*refusal);
  const auto parsed_side = side_from_text(*std::get<std::optional<std::string>>(side));
  if (!parsed_side) return refuse(400, "side must be buy or sell");
  order.side = *parsed_side;

  auto type = read_text_field(body, "order_type", true);
  if (auto* refusal = std::get_if<Refusal>(&type)) return std::move(*refusal);
  const auto parsed_type = order_type_from_text(*std::get<std::optional<std::string>>(type));
  if (!parsed_type) return refuse(400, "order_type must be limit or market");
  order.type = *parsed_type;

  auto qty = read_text_field(body, "qty", true);
  if (auto* refusal = std::get_if<Refusal>(&qty)) return std::move(*refusal);
  // Parsed from text straight to whole units, so no binary rounding enters the quantity: with four
  // decimals "0.0015" becomes 15.
  const auto qty_units = parse_fixed_decimal(*std::get<std::optional<std::string>>(qty), spec.qty_decimals);
  if (!qty_units)
    return refuse(400, "qty must be a decimal text with at most " + std::to_string(spec.qty_decimals) +
                           " decimals for " + spec.name);
  if (*qty_units < spec.min_qty_units)
    return refuse(400, "qty must be at least " + format_fixed_decimal(spec.min_qty_units, spec.qty_decimals));
  // Scales the units back to whole quantities before comparing: with four decimals, 10,000,001
  // units are 1000.0001 and are refused.
  if (std::pow(10.0, -spec.qty_decimals) * static_cast<double>(*qty_units) > kMaxWholeQty)
    return refuse(400, "qty must be at most " + std::to_string(kMaxWholeQty));
  order.qty_units = *qty_units;

  auto time_in_force = read_text_field(body, "time_in_force", false);
  if (auto* refusal = std::get_if<Refusal>(&time_in_force)) return std::move(*refusal);
  // Only an absent or null field becomes gtc; an empty text goes to the parser as it is.
  const auto tif_text = std::get<std::optional<std::string>>(time_in_force).value_or("gtc");
  const auto parsed_tif = time_in_force_from_text(tif_text);
  if (!parsed_tif) return refuse(400, "time_in_force must be gtc, ioc or alo");
  order.time_in_force = *parsed_tif;
  // Has to follow both the type and the time in force, as each is valid alone. A market order that
  // names none carries gtc and passes.
  if (order.type == OrderType::market && order.time_in_force == TimeInForce::alo)
    return refuse(400, "a market order cannot be post-only (alo)");

  // Absent and null both leave the order's default; texts such as "true" are refused.
  if (body.contains("reduce_only") && !body["reduce_only"].is_null()) {
    if (!body["reduce_only"].is_boolean()) return refuse(400, "reduce_only must be true or false");
    order.reduce_only = body["reduce_only"].get<bool>();
  }

  auto price = read_text_field(body, "price", false);
  if (auto* refusal = std::get_if<Refusal>(&price)) return std::move(*refusal);
  // Absent, null and empty prices all become an empty text here, so a limit order is refused for
  // each of them and a market order accepts each.
  const auto price_text = std::get<std::optional<std::string>>(price).value_or("");
  if (order.type == OrderType::limit) {
    if (price_text.empty()) return refuse(400, "a limit order needs a price");
    const auto price_units = parse_fixed_decimal(price_text, spec.price_decimals);
    if (!price_units)
      return refuse(400, "price must be a decimal text with at most " + std::to_string(spec.price_decimals) +
                             " decimals for " + spec.name);
    if (*price_units <= 0) return refuse(400, "price must be above 0");
    // Both sides are in price units, so no conversion is needed. With a mark of 6,500,000 units,
    // 65,000,000 still passes and one more is refused. The mark is read at this moment, so the
    // same price may pass or fail as the market moves.
    if (*price_units > market->mark_units() * 10)
      return refuse(400, "price is more than ten times the mark price");
    order.price_units = *price_units;
  } else if (!price_text.empty()) {
    return refuse(400, "a market order takes no price");
  }

  auto client_id = read_text_field(body, "cl_ord_id", false);
  if (auto* refusal = std::get_if<Refusal>(&client_id)) return std::move(*refusal);
  // An order without a client id carries an empty text, the same as one that sends an empty id.
  order.cl_ord_id = std::get<std::optional<std::string>>(client_id).value_or("");
  if (order.cl_ord_id.size() > kMaxClientOrderId)
    return refuse(400, "cl_ord_id must be at most " + std::to_string(kMaxClientOrderId) + " characters");

  return order;
}

}  // namespace campaign_desk::sandbox
