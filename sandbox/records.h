#pragma once

#include <string>

#include "common/json.h"
#include "sandbox/account.h"
#include "sandbox/market.h"
#include "sandbox/order_entry.h"

namespace campaign_desk::sandbox {

// The JSON forms of the sandbox's answers and events. Prices and quantities
// are decimal texts with the symbol's precision; ids are integers.

Json order_record(const Order& order, const Market& market);
Json position_record(const Position& position, const Market& market, int leverage);
Json balance_record(const MarginFigures& margin);

// {"code": status, "message": message}.
Json refusal_record(const Refusal& refusal);

// The text of an answer's body: compact like the client's bodies; bytes that
// are not UTF-8 (echoed from a query, say) become U+FFFD instead of failing
// the answer.
std::string answer_text(const Json& body);

// Seconds since the epoch as "2026-01-02T03:04:05.678Z".
std::string iso_time(double seconds);

}  // namespace campaign_desk::sandbox
