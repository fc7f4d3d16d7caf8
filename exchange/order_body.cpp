/*
 * Turns an order into JSON for the exchange; the market order that closes a position is first
 * filled in here as an ordinary OrderRequest, so both go through the same conversion.
 */
#include "exchange/order_body.h"

#include <cmath>

#include "common/number_text.h"

namespace campaign_desk {

Json order_body(const OrderRequest& order) {
  Json payload;
  payload["symbol"] = order.symbol;
  payload["side"] = order.side;
  payload["order_type"] = order.order_type;
  payload["qty"] = order.qty;
  payload["time_in_force"] = order.time_in_force;
  payload["reduce_only"] = order.reduce_only;
  if (order.price && !order.price->empty()) payload["price"] = *order.price;
  if (order.cl_ord_id && !order.cl_ord_id->empty()) payload["cl_ord_id"] = *order.cl_ord_id;
  return payload;
}

OrderRequest closing_order(const std::string& symbol, double position_qty, const std::optional<std::string>& qty) {
  OrderRequest order;
  order.symbol = symbol;
  order.side = position_qty > 0 ? "sell" : "buy";
  order.order_type = "market";
  // The side carries the sign, so -2.5 becomes a buy of 2.5. A given qty is not compared with the
  // position.
  order.qty = qty ? *qty : shortest_number_text(std::fabs(position_qty));
  order.time_in_force = "ioc";
  order.reduce_only = true;
  return order;
}

}  // namespace campaign_desk
