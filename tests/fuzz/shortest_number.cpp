// The shortest number text: for any double, a text that reads back to the
// same value in the expected form; and any text read as a number and written
// again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/number_text.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

void check_text_of(double value) {
  const std::string text = shortest_number_text(value);
  if (std::isnan(value)) {
    FUZZ_CHECK(text == "nan");
    return;
  }
  if (std::isinf(value)) {
    FUZZ_CHECK(text == (value > 0 ? "inf" : "-inf"));
    return;
  }
  FUZZ_CHECK(text.find_first_of(".e") != std::string::npos);  // "2.0", never "2"
  const bool exponent = text.find('e') != std::string::npos;
  const double magnitude = std::fabs(value);
  if (magnitude != 0) FUZZ_CHECK(exponent == (magnitude < 1e-4 || magnitude >= 1e16));
  const auto read_back = parse_decimal(text);
  FUZZ_CHECK(read_back && *read_back == value && std::signbit(*read_back) == std::signbit(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    check_text_of(value);
  }
  if (const auto parsed = parse_decimal(std::string_view(reinterpret_cast<const char*>(data), size)))
    check_text_of(*parsed);
  return 0;
}
