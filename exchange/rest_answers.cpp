#include "exchange/rest_answers.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/number_text.h"
#include "exchange/request_errors.h"

namespace campaign_desk {
namespace {

double number_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto parsed = parse_decimal(value.get_ref<const std::string&>())) return *parsed;
  throw std::invalid_argument("position qty is not a number: " + json_to_text(value));
}

}  // namespace

Json read_rest_answer(const HttpResponse& response, const std::string& url) {
  if (response.status >= 400 && response.status <= 599)
    throw HttpStatusError(response.status, response.reason, url, response.body);
  try {
    return parse_json_bounded(response.body);
  } catch (const JsonTooDeep& error) {
    throw RequestError(fmt::format("answer is not JSON (status {}): {}", response.status, error.what()));
  } catch (const Json::parse_error& error) {
    // The parser's own text quotes the body; keep the answer's bytes out of errors and logs.
    throw RequestError(fmt::format("answer is not JSON (status {}): syntax error at byte {}", response.status, error.byte));
  } catch (const Json::exception&) {
    // Valid JSON text with a number beyond a double (1e400) is refused by the
    // reader with a different exception, which also quotes the body.
    throw RequestError(fmt::format("answer is not JSON (status {}): a number out of range", response.status));
  }
}

Json open_order_ids(const Json& open_orders) {
  Json ids = Json::array();
  if (!open_orders.is_object()) return ids;
  const auto result = open_orders.find("result");
  if (result == open_orders.end() || !result->is_array()) return ids;
  for (const auto& order : *result) {
    if (!order.is_object()) continue;
    if (const auto id = order.find("id"); id != order.end()) ids.push_back(*id);
  }
  return ids;
}

std::optional<double> first_position_qty(const Json& positions) {
  if (positions.is_null() || (positions.is_array() && positions.empty())) return std::nullopt;
  const Json& first = positions.is_array() ? positions.front() : positions;
  if (!first.is_object() || !first.contains("qty")) throw std::invalid_argument("position record without qty");
  return number_value(first["qty"]);
}

}  // namespace campaign_desk
