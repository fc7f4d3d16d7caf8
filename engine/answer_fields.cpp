/*
 * Looks up single members of decoded JSON answers and turns them into numbers, text or a yes/no.
 * All readers go through find_field and differ in what absence means: an exception, a fallback,
 * zero or false.
 */
#include "engine/answer_fields.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/json_forms.h"

namespace campaign_desk {

const Json* find_field(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  // The pointer refers into `record` itself, so it is valid only while that value lives unchanged.
  return it == record.end() ? nullptr : &*it;
}

double required_real(const Json& record, std::string_view key) {
  const Json* field = find_field(record, key);
  if (!field) throw std::runtime_error(fmt::format("missing field {}", key));
  return real_from(*field, key);
}

double real_or(const Json& record, std::string_view key, double fallback) {
  if (!record.is_object()) throw std::runtime_error(fmt::format("no record holding {}: {}", key, json_to_text(record)));
  const Json* field = find_field(record, key);
  // Only absence yields the fallback; a member holding null still goes to real_from.
  return field ? real_from(*field, key) : fallback;
}

double truthy_real(const Json& record, std::string_view key) {
  if (!record.is_object()) throw std::runtime_error(fmt::format("no record holding {}: {}", key, json_to_text(record)));
  const Json* field = find_field(record, key);
  if (!field || !is_truthy(*field)) return 0;
  return real_from(*field, key);
}

bool code_is_zero(const Json& response) {
  const Json* code = find_field(response, "code");
  // The type test comes first because get<double> throws on text: a code of "0" as text gives
  // false, 0.0 gives true.
  return code && code->is_number() && code->get<double>() == 0;
}

std::string message_or(const Json& response, const std::string& fallback) {
  const Json* message = find_field(response, "message");
  return message ? json_to_text(*message) : fallback;
}

}  // namespace campaign_desk
