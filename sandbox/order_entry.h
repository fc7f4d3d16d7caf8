#pragma once

#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "sandbox/market.h"
#include "sandbox/trading_types.h"

namespace campaign_desk::sandbox {

// A request the exchange refuses: the status of the answer and its message
// (the servers answer {"code": status, "message": message}).
struct Refusal {
  int status = 400;
  std::string message;
};

// A new order's body checked as "/api/new_order" checks it (symbol, side,
// type, precision, size and price bounds): the order in whole steps, or the
// 400 refusal naming what is wrong. The perpetuals API and the in-process lab
// exchange both read orders with it, so both refuse the same orders.
std::variant<NewOrder, Refusal> read_new_order(const MarketDirectory& markets, const Json& body);

// A text member of a request body; `required` makes its absence a refusal.
std::variant<std::optional<std::string>, Refusal> read_text_field(const Json& body, const char* key, bool required);

}  // namespace campaign_desk::sandbox
