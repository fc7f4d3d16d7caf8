/*
 * Checks how price paths are built from CSV text, from a file and from recorded samples, and how
 * they are read back. The parser turns each line into a point, and price_at then works in seconds
 * from the first point, whatever the absolute times were. Malformed input must raise
 * PricePathError, so those tests look for fragments of its message rather than the full text. The
 * last test picks the newest unbroken run out of recorded samples and checks both the path and the
 * absolute time at which it begins.
 */
#include "lab/price_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace campaign_desk::lab {
namespace {

TEST(PricePath, ReadsSecondsOrIsoTimesAndInterpolatesBetweenPoints) {
  const PricePath seconds = parse_price_path_csv(
      "time,price\n"
      "# a comment, then a blank line\n"
      "\n"
      "1700000000,100000\n"
      "1700000010, 100100.5\r\n"
      "1700000030,99900\n",
      "prices.csv");
  EXPECT_EQ(seconds.size(), 3u);
  EXPECT_DOUBLE_EQ(seconds.span_seconds(), 30);
  EXPECT_DOUBLE_EQ(seconds.price_at(-5), 100000);  // flat before the first point
  // Halfway between the points at 0 and 10 s: (100000 + 100100.5) / 2. At 20 s it is halfway
  // through the next, 20-second segment.
  EXPECT_DOUBLE_EQ(seconds.price_at(5), 100050.25);
  EXPECT_DOUBLE_EQ(seconds.price_at(20), 100000.25);
  EXPECT_DOUBLE_EQ(seconds.price_at(99), 99900);  // and after the last

  const PricePath iso = parse_price_path_csv(
      "2026-01-02T03:04:05Z,100\n"
      "2026-01-02 03:04:06.5,110\n",
      "iso.csv");
  // The two lines differ in form, one with T and Z, the other with a space and a fraction, yet
  // must land on one time scale: 04:05 to 04:06.5 is 1.5 s.
  EXPECT_DOUBLE_EQ(iso.span_seconds(), 1.5);
  EXPECT_DOUBLE_EQ(iso.price_at(0.75), 105);
}

TEST(PricePath, EveryBadLineIsReportedByItsNumber) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;  // parts of the message
  } cases[] = {
      {"0,100\n10,abc\n20,100\n", {"prices.csv: 1 bad line", "line 2: the price is not a positive number: \"abc\""}},
      {"0,100\n10,-5\n", {"line 2: the price is not a positive number"}},
      {"time,price\n0,100\nyesterday,100\n", {"line 3: the time is neither seconds nor an ISO 8601 UTC time"}},
      {"0,100\n10;100\n20,100,5\n", {"2 bad lines", "line 2: expected two fields", "line 3: expected two fields"}},
      {"0,100\n10,100\n10,101\n5,99\n", {"line 3: the time does not come after the previous line's (10 ≤ 10)",
                                          "line 4: the time does not come after the previous line's (5 ≤ 10)"}},
      {"0,100\n", {"a price path needs at least two lines"}},
      {"time,price\n", {"a price path needs at least two lines"}},
  };
  for (const auto& c : cases) {
    try {
      parse_price_path_csv(c.text, "prices.csv");
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would return from the
      // test.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const PricePathError& error) {
      for (const auto& part : c.expected)
        EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what() << "\nlacks: " << part;
    }
  }
}

TEST(PricePath, ManyBadLinesNameTheFirstTenAndCountTheRest) {
  std::string text = "0,100\n";
  for (int i = 0; i < 15; ++i) text += "x\n";
  try {
    parse_price_path_csv(text, "prices.csv");
    FAIL() << "accepted";
  } catch (const PricePathError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("15 bad lines"), std::string::npos) << message;
    EXPECT_NE(message.find("line 11:"), std::string::npos) << message;
    EXPECT_EQ(message.find("line 12:"), std::string::npos) << message;
    EXPECT_NE(message.find("… and 5 more"), std::string::npos) << message;
  }
}

TEST(PricePath, AFileThatCannotBeReadIsNamed) {
  testing::TempDir dir;
  const auto missing = std::filesystem::path(dir.path()) / "missing.csv";
  try {
    read_price_path_csv(missing);
    FAIL() << "read a missing file";
  } catch (const PricePathError& error) {
    EXPECT_NE(std::string(error.what()).find("missing.csv"), std::string::npos) << error.what();
  }
  const auto file = std::filesystem::path(dir.path()) / "path.csv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(file) << "0,100\n60,101\n";
  EXPECT_DOUBLE_EQ(read_price_path_csv(file).price_at(30), 100.5);
}

// Recorded marks: the latest stretch without a gap, cut to the span asked
// for; a stretch of one sample is refused.
TEST(PricePath, TheLatestStretchOfRecordedPricesWithoutAGap) {
  const std::vector<PricePoint> samples = {{0, 10}, {10, 11}, {20, 12}, {1000, 20}, {1010, 21}, {1020, 23}, {1030, 22}};
  // The 980 s between 20 and 1000 exceed the 300 s allowed, so the stretch starts at 1000. The
  // span of 1e18 is too long to cut anything.
  const PriceStretch whole = latest_price_stretch(samples, 300, 1e18);
  EXPECT_EQ(whole.first_time, 1000);
  EXPECT_EQ(whole.path.size(), 4u);
  EXPECT_EQ(whole.path.span_seconds(), 30);
  EXPECT_EQ(whole.path.price_at(15), 22);  // between 1010 and 1020

  // Fifteen seconds back from 1030 is 1015, so 1020 is the earliest sample that fits; starting at
  // 1010 would span 20 s.
  const PriceStretch cut = latest_price_stretch(samples, 300, 15);
  EXPECT_EQ(cut.first_time, 1020);
  EXPECT_EQ(cut.path.size(), 2u);

  EXPECT_EQ(latest_price_stretch(samples, 2000, 1e18).path.size(), samples.size()) << "no gap that long";
  // The sample at 5000 stands alone after its gap. The earlier pair is not used in its place.
  EXPECT_THROW(latest_price_stretch({{0, 10}, {10, 11}, {5000, 12}}, 300, 1e18), PricePathError);
  EXPECT_THROW(latest_price_stretch({}, 300, 1e18), PricePathError);
}

}  // namespace
}  // namespace campaign_desk::lab
