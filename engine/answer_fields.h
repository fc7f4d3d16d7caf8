#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/json_forms.h"  // real_from

namespace campaign_desk {

// Reading the fields the grinder needs from the exchange's decoded answers.
// Malformed answers throw std::runtime_error with a short description.

// The member `key` of `record`, or nullptr when `record` is no object or
// lacks it.
const Json* find_field(const Json& record, std::string_view key);

// `record[key]` as a real; the member must be present.
double required_real(const Json& record, std::string_view key);

// `record[key]` as a real, `fallback` when the member is absent.
double real_or(const Json& record, std::string_view key, double fallback);

// `record[key]` as a real when it is truthy (present and not null, 0 or
// empty text); otherwise 0.
double truthy_real(const Json& record, std::string_view key);

// The answer's `code` equals 0 (an order or leverage request was accepted).
bool code_is_zero(const Json& response);

// The answer's `message` as text, or `fallback` when it has none.
std::string message_or(const Json& response, const std::string& fallback);

}  // namespace campaign_desk
