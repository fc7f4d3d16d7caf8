#include "common/json_forms.h"

#include <stdexcept>

#include <fmt/format.h>

#include "common/number_text.h"

namespace campaign_desk {
namespace {

void write_spaced(const Json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      out += Json(it.key()).dump(-1, ' ', true);
      out += ": ";
      write_spaced(it.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ", ";
      first = false;
      write_spaced(element, out);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', true);
  }
}

}  // namespace

std::string dump_compact(const Json& value) { return value.dump(-1, ' ', true); }

std::string dump_spaced(const Json& value) {
  std::string out;
  write_spaced(value, out);
  return out;
}

std::string dump_indented(const Json& value) { return value.dump(2, ' ', false); }

bool is_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

std::string json_to_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return dump_spaced(value);
}

double real_from(const Json& value, std::string_view what) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto parsed = parse_decimal(value.get_ref<const std::string&>())) return *parsed;
  throw std::runtime_error(fmt::format("{} is not a number: {}", what, json_to_text(value)));
}

JsonTooDeep::JsonTooDeep() : std::runtime_error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth)) {}

Json parse_json_bounded(std::string_view text) {
  // A value beyond the bound is dropped while parsing (the parser keeps its
  // own place without recursion); then the whole text is refused.
  bool too_deep = false;
  Json parsed = Json::parse(text.begin(), text.end(), [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  });
  if (too_deep) throw JsonTooDeep();
  return parsed;
}

}  // namespace campaign_desk
