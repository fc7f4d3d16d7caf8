#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "exchange/http_client.h"

namespace campaign_desk {

// Reading the REST answers, apart from the requests that fetch them.

// The answer's body decoded as JSON. Throws RequestError for a body that is
// not JSON, holds a number beyond the range of a double or is nested deeper
// than kMaxJsonDepth; the error names the status and `where` (method and URL)
// but never quotes the body.
Json parse_json_answer(const HttpResponse& response, const std::string& where);

// The decoded body of an answer. Throws HttpStatusError for a status of 400
// to 599 (the body kept in the error, out of its text) and RequestError for a
// body that is not JSON, holds a number beyond the range of a double or is
// nested deeper than kMaxJsonDepth (its bytes kept out of the text).
Json read_rest_answer(const HttpResponse& response, const std::string& url);

// A Retry-After value: whole seconds or an HTTP date (against `now`, seconds
// since the epoch), at most kLongestRetryAfter seconds; nothing when it is
// neither. A longer pause of a whole egress would keep a stop's cancels
// waiting past any stop's time.
inline constexpr std::int64_t kLongestRetryAfter = 60;
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value, double now);
// The Retry-After of an answer, a date read against `now` (seconds since the
// epoch) or else the system clock; nothing without a readable one.
std::optional<std::chrono::nanoseconds> retry_after_of(const HttpResponse& response, double now);
std::optional<std::chrono::nanoseconds> retry_after_of(const HttpResponse& response);

}  // namespace campaign_desk
