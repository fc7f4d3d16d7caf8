/*
 * Checks the figures derived from history rows, with rows built in memory and no database
 * involved. summarize_history turns rows, the end of the range and the length of a row into total
 * points over time, figures per account and figures per hour; cumulative_net then turns the hours
 * into a running gain or loss at a given value of the points. The expected numbers are small
 * enough to be worked out by hand from the rows.
 */
#include <gtest/gtest.h>

#include "history/history_summary.h"

namespace campaign_desk::testing {
namespace {

constexpr std::int64_t kT0 = 1'765'000'800;  // a whole hour

// Passing std::nullopt for `points` stands for an interval without a reading, which is different
// from a reading of 0.
HistoryRow row(std::int64_t start, const std::string& wallet, std::optional<double> points, double two_sided,
               std::int64_t fills = 0) {
  HistoryRow r;
  r.start = start;
  r.figures.wallet = wallet;
  r.figures.name = "name-" + wallet;
  r.figures.points = points;
  r.figures.two_sided_seconds = two_sided;
  r.figures.fills = fills;
  r.figures.hedged_btc = 0.005 * static_cast<double>(fills);
  return r;
}

TEST(HistorySummary, TotalsCarryEachAccountsLastReadingAndAccountsRankByPointsEarned) {
  const std::vector<HistoryRow> rows = {
      row(kT0, "0xa", 100, 300),           row(kT0, "0xb", std::nullopt, 0),
      row(kT0 + 300, "0xb", 50, 150, 2),   // a's reading carries over
      row(kT0 + 3600, "0xa", 400, 300, 1), row(kT0 + 3600, "0xb", 60, 300),
  };
  // The totals are 100 (b still unknown), then 100 + 50 = 150, then 400 + 60 = 460. An account
  // earns its last reading less its first: 400 - 100 = 300 for a, 60 - 50 = 10 for b, so a ranks
  // first.
  const auto summary = summarize_history(rows, kT0 + 7200, 300);

  ASSERT_EQ(summary.total_points.size(), 3u);
  EXPECT_EQ(summary.total_points[0].time, kT0);
  EXPECT_EQ(summary.total_points[0].total_points, 100);
  EXPECT_EQ(summary.total_points[1].total_points, 150);
  EXPECT_EQ(summary.total_points[2].total_points, 460);

  ASSERT_EQ(summary.accounts.size(), 2u);
  EXPECT_EQ(summary.accounts[0].wallet, "0xa");
  EXPECT_EQ(summary.accounts[0].points_earned, 300);
  EXPECT_DOUBLE_EQ(summary.accounts[0].two_sided_share, 1.0);  // both its rows quoted throughout
  EXPECT_EQ(summary.accounts[1].points_earned, 10);
  // Three rows of 300 seconds were recorded for b, of which 0 + 150 + 300 were two-sided. Its row
  // without a points reading still counts as recorded time.
  EXPECT_DOUBLE_EQ(summary.accounts[1].two_sided_share, 450.0 / 900);
  EXPECT_EQ(summary.accounts[1].fills, 2);

  ASSERT_EQ(summary.hours.size(), 2u);
  EXPECT_EQ(summary.hours[0].start, kT0);
  EXPECT_EQ(summary.hours[0].fills, 2);
  EXPECT_EQ(summary.hours[1].fills, 1);
  EXPECT_DOUBLE_EQ(summary.hours[1].hedged_btc, 0.005);
  // An account's first reading in the range earns nothing; the hours add up
  // to the accounts' points earned.
  EXPECT_EQ(summary.hours[0].points_earned, 0);
  EXPECT_EQ(summary.hours[1].points_earned, 310);
}

// The two-sided share is of the time the account was recorded, not of the
// whole range: an account logged in for one hour of a day and quoting
// throughout is at 100 %.
TEST(HistorySummary, TheTwoSidedShareIsOfTheTimeTheAccountWasRecorded) {
  // `recorded` is the sum of the account's row lengths, so gaps between rows are left out: two
  // rows 900 seconds apart count 600, not 1200. A row that reaches past `until` is cut there (120
  // instead of 300), and a share above one, as 400 / 300 would give, is capped at 1.0.
  struct Case {
    const char* what;
    std::vector<HistoryRow> rows;
    std::int64_t until;
    std::int64_t row_seconds;
    double recorded;
    double share;
  } cases[] = {
      {"one hour of a day, quoting throughout",
       [] {
         std::vector<HistoryRow> rows;
         for (int i = 0; i < 12; ++i) rows.push_back(row(kT0 + 300 * i, "0xa", 0, 300));
         return rows;
       }(),
       kT0 + 24 * 3600, 300, 3600, 1.0},
      {"half the time", {row(kT0, "0xa", 0, 150), row(kT0 + 900, "0xa", 0, 150)}, kT0 + 3600, 300, 600, 0.5},
      {"the row in progress counts up to the range's end", {row(kT0, "0xa", 0, 60)}, kT0 + 120, 300, 120, 0.5},
      {"hourly rows", {row(kT0, "0xa", 0, 1800), row(kT0 + 7200, "0xa", 0, 3600)}, kT0 + 30 * 86400, 3600, 7200,
       0.75},
      {"never more than all of it", {row(kT0, "0xa", 0, 400)}, kT0 + 3600, 300, 300, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto summary = summarize_history(c.rows, c.until, c.row_seconds);
    ASSERT_EQ(summary.accounts.size(), 1u);
    EXPECT_DOUBLE_EQ(summary.accounts[0].recorded_seconds, c.recorded);
    EXPECT_DOUBLE_EQ(summary.accounts[0].two_sided_share, c.share);
  }
}

TEST(HistorySummary, CostsAddUpPerHourAndPerAccount) {
  auto a = row(kT0, "0xa", 100, 300, 1);
  a.figures.cost_usd = 0.3;
  auto b = row(kT0 + 300, "0xb", 50, 300, 2);
  b.figures.cost_usd = 0.5;
  auto later = row(kT0 + 3600, "0xa", 200, 300, 1);
  later.figures.cost_usd = -0.1;  // a hedge that gained more than its fees
  // The first hour adds both accounts, 0.3 + 0.5 = 0.8. Account 0xa nets 0.3 - 0.1 = 0.2 over two
  // hours and comes first with 100 points earned, as the single reading of 0xb earns nothing.
  const auto summary = summarize_history({a, b, later}, kT0 + 7200, 300);
  ASSERT_EQ(summary.hours.size(), 2u);
  EXPECT_DOUBLE_EQ(summary.hours[0].cost_usd, 0.8);
  EXPECT_DOUBLE_EQ(summary.hours[1].cost_usd, -0.1);
  ASSERT_EQ(summary.accounts.size(), 2u);
  EXPECT_DOUBLE_EQ(summary.accounts[0].cost_usd, 0.2);  // 0xa, most points first
  EXPECT_DOUBLE_EQ(summary.accounts[1].cost_usd, 0.5);
}

// 1,000 points (as shown) for $0.40 in the first hour, 500 for $1.00 in the
// second, the range ending half-way through it.
TEST(HistorySummary, TheNetGrowsHourByHourAtThePointsValue) {
  // Readings are stored a million times larger than points as shown, so the step from 1e9 to 2e9
  // is 1,000 points. This first row only sets the baseline.
  auto start = row(kT0, "0xa", 1e9, 300);
  auto first = row(kT0 + 1800, "0xa", 2e9, 300);
  first.figures.cost_usd = 0.4;
  auto second = row(kT0 + 3600, "0xa", 2.5e9, 300);
  second.figures.cost_usd = 1.0;
  const auto summary = summarize_history({start, first, second}, kT0 + 5400, 300);
  const struct {
    double usd_per_1000_points;
    double after_first, after_second;
  } cases[] = {{1, 0.6, 0.1}, {0.2, -0.2, -1.1}, {10, 9.6, 13.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usd_per_1000_points);
    const auto net = cumulative_net(summary, kT0 + 5400, c.usd_per_1000_points);
    // Two hours give three points: a zero at the start of the first hour, then one at the end of
    // each hour.
    ASSERT_EQ(net.size(), 3u);
    EXPECT_EQ(net[0].time, kT0);
    EXPECT_EQ(net[0].net_usd, 0);
    EXPECT_EQ(net[1].time, kT0 + 3600);
    EXPECT_NEAR(net[1].net_usd, c.after_first, 1e-9);
    EXPECT_EQ(net[2].time, kT0 + 5400) << "the hour in progress ends at the range's end";
    EXPECT_NEAR(net[2].net_usd, c.after_second, 1e-9);
  }
}

TEST(HistorySummary, NothingRecordedIsAnEmptySummary) {
  const auto summary = summarize_history({}, kT0 + 3600, 300);
  EXPECT_TRUE(summary.total_points.empty());
  EXPECT_TRUE(summary.accounts.empty());
  EXPECT_TRUE(summary.hours.empty());
  // Without hours there is no opening zero either, so a caller must not assume that a first point
  // exists.
  EXPECT_TRUE(cumulative_net(summary, kT0 + 3600, 1).empty());
}

}  // namespace
}  // namespace campaign_desk::testing
