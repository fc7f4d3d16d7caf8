/*
 * Turns a fetched HTTP answer into JSON or a typed error, and reads how long a refusal asks the
 * caller to wait. read_rest_answer looks at the status first, so a body that comes with 400 to 599
 * is not decoded; the sign-in calls parse_json_answer directly and skips that check. A Retry-After
 * value passes through parse_retry_after, which yields a wait between zero and kLongestRetryAfter
 * seconds or nothing.
 */
#include "exchange/rest_answers.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include <stdexcept>

#include <fmt/format.h>

#include "common/clock.h"
#include "common/json_forms.h"
#include "exchange/request_errors.h"
#include "exchange/standx_auth_fixed.h"
#include "common/text.h"

namespace campaign_desk {
Json parse_json_answer(const HttpResponse& response, const std::string& where) {
  const auto unreadable = [&](const std::string& why) {
    return RequestError(fmt::format("answer is not JSON (status {}, {}): {}", response.status, where, why));
  };
  try {
    return parse_json_bounded(response.body);
  } catch (const JsonTooDeep& error) {
    throw unreadable(error.what());
  } catch (const Json::parse_error& error) {
    // The parser's own text quotes the body; keep the answer's bytes out of errors and logs.
    throw unreadable(fmt::format("syntax error at byte {}", error.byte));
  } catch (const Json::exception&) {
    // Valid JSON text with a number beyond a double (1e400) is refused by the
    // reader with a different exception, which also quotes the body.
    throw unreadable("a number out of range");
  }
}

Json read_rest_answer(const HttpResponse& response, const std::string& url) {
  // Tested before the general range: RequestRefused is itself an HttpStatusError, and only it
  // carries the wait.
  if (response.status == 429) throw RequestRefused(response.reason, url, response.body, retry_after_of(response));
  if (response.status >= 400 && response.status <= 599)
    throw HttpStatusError(response.status, response.reason, url, response.body);
  return parse_json_answer(response, url);
}

std::optional<std::chrono::nanoseconds> retry_after_of(const HttpResponse& response, double now) {
  const auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  return parse_retry_after(*value, now);
}

std::optional<std::chrono::nanoseconds> retry_after_of(const HttpResponse& response) {
  return retry_after_of(response, system_clock()->wall_time());
}

std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value, double now) {
  const std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Only text that is a number to its last character counts as seconds: "120" becomes 60 under the
  // cap, while "12x" goes on to the date reader.
  if (error == std::errc() && end == text.data() + text.size()) {
    if (seconds < 0) return std::nullopt;
    return std::chrono::seconds(std::min<std::int64_t>(seconds, kLongestRetryAfter));
  }
  try {
    const double at = static_cast<double>(parse_http_date(text));
    // A date already past gives no wait instead of a negative one: with `now` at 1000, a date at
    // 990 gives 0 and one at 1030 gives 30 s.
    const double wait = std::clamp(at - now, 0.0, static_cast<double>(kLongestRetryAfter));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(wait));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace campaign_desk
