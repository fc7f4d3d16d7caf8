#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "exchange/exchange_client.h"

namespace campaign_desk {

// The body of a new-order request as the exchange takes it: price and
// client order id only when given and not empty.
Json order_body(const OrderRequest& order);

// The reduce-only market order that closes a position of `position_qty`
// (negative: short), or `qty` of it when given.
OrderRequest closing_order(const std::string& symbol, double position_qty, const std::optional<std::string>& qty);

}  // namespace campaign_desk
