#include "exchange/order_body.h"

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

}  // namespace campaign_desk
