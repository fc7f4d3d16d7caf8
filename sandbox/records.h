#pragma once

#include <string>

#include "common/json.h"
#include "sandbox/account.h"
#include "sandbox/market.h"

namespace campaign_desk::sandbox {

// The JSON forms of the sandbox's answers and events. Prices and quantities
// are decimal texts with the symbol's precision; ids are integers.

Json order_record(const Order& order, const Market& market);
Json position_record(const Position& position, const Market& market, int leverage);
Json balance_record(const MarginFigures& margin);

// Seconds since the epoch as "2026-01-02T03:04:05.678Z".
std::string iso_time(double seconds);

}  // namespace campaign_desk::sandbox
