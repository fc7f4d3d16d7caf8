// The HTTP-date reader of the sign-in's clock check, over any Date value;
// whatever it accepts reads back the same from its canonical form.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "exchange/standx_auth_fixed.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

std::string canonical_date(std::int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&time, &utc);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                     utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t seconds = 0;
  try {
    seconds = parse_http_date(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  // Years 0001 to 9999, seconds 60 and 61 rolling into the next minute.
  FUZZ_CHECK(seconds >= -62135596800 && seconds <= 253402300800 + 1);
  const std::string canonical = canonical_date(seconds);
  if (canonical.size() == 29) FUZZ_CHECK(parse_http_date(canonical) == seconds);
  return 0;
}
