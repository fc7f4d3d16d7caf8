// The decimal readers: the client's (a real from text) and the sandbox's
// (an exact whole number of price or quantity steps), and the sandbox's
// writers of such numbers, over any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/number_text.h"
#include "sandbox/fixed_decimal.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto real = parse_decimal(text);
  if (real && std::isfinite(*real))
    for (int decimals : {0, 2, 6}) (void)sandbox::format_amount(*real, decimals);

  for (int decimals = -1; decimals <= 10; ++decimals) {
    const auto units = sandbox::parse_fixed_decimal(text, decimals);
    if (!units) continue;
    FUZZ_CHECK(decimals >= 0 && decimals <= 9);
    FUZZ_CHECK(*units > -100'000'000'000'000'000 && *units < 100'000'000'000'000'000);
    const std::string written = sandbox::format_fixed_decimal(*units, decimals);
    FUZZ_CHECK(sandbox::parse_fixed_decimal(written, decimals) == units);
    // Where the client's reader also takes the text, both agree on its value.
    if (real) {
      const double exact = sandbox::fixed_to_double(*units, decimals);
      FUZZ_CHECK(std::fabs(exact - *real) <= 1e-12 * std::fmax(1.0, std::fabs(*real)));
    }
  }
  return 0;
}
