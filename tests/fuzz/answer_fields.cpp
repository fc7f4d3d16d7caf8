// The engine's readers of the fields it takes from decoded answers (prices,
// balance, positions, order results, campaign figures), over any JSON value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_forms.h"
#include "engine/answer_fields.h"
#include "engine/quote_math.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

constexpr const char* kKeys[] = {"mark_price", "last_price",  "cross_available", "qty",    "entry_price",
                                 "code",       "message",     "result",          "maker_point", "total_eligible_hours"};

void read_value(const Json& value) {
  (void)is_truthy(value);
  (void)plain_text(value);
  (void)format_points(value);
  try {
    const double real = real_from(value, "value");
    FUZZ_CHECK(value.is_number() || value.is_string());
    (void)round_to(real, 2);
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The engine gets what the client's reader lets through.
  Json record;
  try {
    record = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }

  for (const char* key : kKeys) {
    const Json* field = find_field(record, key);
    FUZZ_CHECK(!field || record.is_object());
    if (field) read_value(*field);
    try {
      (void)required_real(record, key);
      FUZZ_CHECK(field);
    } catch (const std::runtime_error&) {
    }
    try {
      const double value = real_or(record, key, -1);
      if (!field) FUZZ_CHECK(value == -1);
    } catch (const std::runtime_error&) {
    }
    try {
      const double value = truthy_real(record, key);
      if (!field || !is_truthy(*field)) FUZZ_CHECK(value == 0);
    } catch (const std::runtime_error&) {
    }
  }
  const bool accepted = code_is_zero(record);
  if (accepted) FUZZ_CHECK(record.is_object() && record["code"].is_number());
  (void)message_or(record, "Unknown error");
  read_value(record);
  if (record.is_array())
    for (const Json& element : record) read_value(element);
  return 0;
}
