#pragma once

#include "common/json.h"
#include "exchange/exchange_client.h"

namespace campaign_desk {

// The body of a new-order request as the exchange takes it: price and
// client order id only when given and not empty.
Json order_body(const OrderRequest& order);

}  // namespace campaign_desk
