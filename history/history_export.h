#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_store.h"

namespace campaign_desk {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DDTHH:MM[:SS]", optionally
// ending in "Z": a time in UTC as seconds since the epoch. Nothing for any
// other text or an impossible date.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time_text(std::int64_t seconds);

// The rows as CSV (a heading line, RFC 4180 quoting; an unknown figure is an
// empty cell) or as a JSON array of objects (an unknown figure is null).
// Both carry the same columns, in the same order: `points_raw` as the
// exchange gives them and `points_shown` as the window shows them (raw /
// 1,000,000); `quoting_seconds` is the time both quotes rested (the same
// figure as `two_sided_seconds`).
std::string history_csv(const std::vector<HistoryRow>& rows);
std::string history_json(const std::vector<HistoryRow>& rows);

}  // namespace campaign_desk
