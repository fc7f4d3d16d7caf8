// The lab against live: a history written with the history's own store, its
// days read back as the history says them (points and cost from the readings
// before the day, fills summed), the marks of each account's recorded
// intervals cut into stretches the lab then runs, and the accounts replayed
// found by name or wallet.
#include "app/lab_replay.h"

#include <sstream>

#include <gtest/gtest.h>

#include "app/account_selection.h"
#include "app/headless_settings.h"
#include "history/history_store.h"
#include "lab/quiet_grinders.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::app {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kD0 = 1'765'929'600;  // 00:00 UTC
constexpr std::int64_t kInterval = 300;
const std::string kAlpha = "0xAa00000000000000000000000000000000000001";
const std::string kBeta = "0xbb00000000000000000000000000000000000002";

IntervalFigures figures(const std::string& wallet, const std::string& name, std::optional<double> points,
                        std::int64_t fills, std::optional<double> balance) {
  IntervalFigures f;
  f.wallet = wallet;
  f.name = name;
  f.points = points;
  f.fills = fills;
  f.balance = balance;
  return f;
}

// Marks every 10 s over [from, to): 100000, then 20 bps lower from `dip` on.
std::vector<MarkSample> marks(std::int64_t from, std::int64_t to, std::int64_t dip = INT64_MAX) {
  std::vector<MarkSample> samples;
  for (std::int64_t t = from; t < to; t += 10) samples.push_back({t, t >= dip ? 99800.0 : 100000.0});
  return samples;
}

// Day 0: alpha quotes 20 minutes from 01:00 through a dip, its readings
// counted from the row before midnight. Day 1: alpha's rows at 01:00 come
// without marks; beta's at 02:00 skip one interval, whose marks are not its.
class LabReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HistoryStore store(file());
    store.write_interval(kD0 - kInterval, {figures(kAlpha, "alpha", 1'000'000'000, 5, 500.00)});
    const double alpha_points[] = {1'000'500'000, 1'001'000'000, 1'001'500'000, 1'002'250'000};
    const double alpha_balance[] = {499.80, 499.75, 499.50, 499.25};
    const std::int64_t alpha_fills[] = {1, 0, 2, 0};
    for (int k = 0; k < 4; ++k)
      store.write_interval(kD0 + 3600 + k * kInterval,
                           {figures(kAlpha, "alpha", alpha_points[k], alpha_fills[k], alpha_balance[k])});
    store.write_marks(marks(kD0 + 3600, kD0 + 3600 + 4 * kInterval, kD0 + 3600 + 600));

    const std::int64_t d1 = kD0 + kDay;
    for (int k = 0; k < 2; ++k)
      store.write_interval(d1 + 3600 + k * kInterval, {figures(kAlpha, "alpha", 1'003'000'000, 1, 499.0)});
    const std::optional<double> beta_points[] = {std::nullopt, 2'000'000, 2'600'000};
    const int beta_intervals[] = {0, 1, 3};
    for (int k = 0; k < 3; ++k)
      store.write_interval(d1 + 7200 + beta_intervals[k] * kInterval,
                           {figures(kBeta, "beta", beta_points[k], 0, std::nullopt)});
    store.write_marks(marks(d1 + 7200, d1 + 7200 + 4 * kInterval));

    accounts = {{"alpha", kAlpha, headless_global_settings(Json::object(), std::nullopt), true},
                {"beta", kBeta, headless_global_settings(Json::object(), std::nullopt), false}};
  }

  std::filesystem::path file() const { return std::filesystem::path(dir.path()) / "history.sqlite3"; }
  std::vector<ReplayDay> days(int count = 2) const {
    return recorded_days(HistoryReader(file()), accounts, {kD0 + kDay + 12 * 3600, count, kInterval});
  }

  testing::TempDir dir;
  std::vector<ReplayAccount> accounts;
  lab::QuietGrinders quiet;
};

TEST_F(LabReplayTest, LiveFiguresComeFromTheDaysRowsAndTheReadingsBeforeThem) {
  const std::vector<ReplayDay> found = days();
  ASSERT_EQ(found.size(), 3u);  // the row before day 0 is outside the window

  const ReplayDay& alpha = found[0];
  EXPECT_EQ(alpha.day, kD0);
  EXPECT_EQ(alpha.account, 0u);
  EXPECT_DOUBLE_EQ(alpha.recorded_hours, 4.0 * kInterval / 3600);
  ASSERT_TRUE(alpha.live_points && alpha.live_cost);
  EXPECT_DOUBLE_EQ(*alpha.live_points, 2.25);  // from the reading before midnight, raw / 1,000,000
  EXPECT_EQ(alpha.live_fills, 3);               // not the 5 before midnight
  EXPECT_DOUBLE_EQ(*alpha.live_cost, 0.75);
  EXPECT_EQ(alpha.starting_balance, 500.0);
  EXPECT_NEAR(*cost_per_1000(alpha.live_cost, alpha.live_points), 333.333, 1e-3);

  const ReplayDay& alpha_next = found[1];
  EXPECT_EQ(alpha_next.day, kD0 + kDay);
  EXPECT_EQ(alpha_next.account, 0u);
  EXPECT_EQ(alpha_next.marks, 0u);
  EXPECT_TRUE(alpha_next.stretches.empty());
  EXPECT_DOUBLE_EQ(*alpha_next.live_points, 0.75);  // from day 0's last reading
  EXPECT_EQ(alpha_next.live_fills, 2);

  const ReplayDay& beta = found[2];
  EXPECT_EQ(beta.account, 1u);
  ASSERT_TRUE(beta.live_points);
  EXPECT_DOUBLE_EQ(*beta.live_points, 0.6);  // no reading in its first row
  EXPECT_FALSE(beta.live_cost);              // nor any balance
  EXPECT_FALSE(cost_per_1000(beta.live_cost, beta.live_points));

  EXPECT_EQ(days(1).size(), 2u);  // today's only
}

TEST_F(LabReplayTest, TheStretchesAreTheRecordedMarksOfTheAccountsIntervals) {
  const std::vector<ReplayDay> found = days();
  const ReplayDay& alpha = found[0];
  EXPECT_EQ(alpha.marks, 120u);
  ASSERT_EQ(alpha.stretches.size(), 1u);
  const lab::PriceStretch& stretch = alpha.stretches[0];
  EXPECT_DOUBLE_EQ(stretch.first_time, static_cast<double>(kD0 + 3600));
  EXPECT_DOUBLE_EQ(stretch.path.span_seconds(), 1190);
  EXPECT_EQ(stretch.path.size(), 120u);
  EXPECT_DOUBLE_EQ(stretch.path.price_at(590), 100000);
  EXPECT_DOUBLE_EQ(stretch.path.price_at(600), 99800);

  // Beta has no row for its third interval: its marks are left out and the path breaks there.
  const ReplayDay& beta = found[2];
  EXPECT_EQ(beta.marks, 90u);
  ASSERT_EQ(beta.stretches.size(), 2u);
  EXPECT_DOUBLE_EQ(beta.stretches[0].first_time, static_cast<double>(kD0 + kDay + 7200));
  EXPECT_DOUBLE_EQ(beta.stretches[0].path.span_seconds(), 590);
  EXPECT_DOUBLE_EQ(beta.stretches[1].first_time, static_cast<double>(kD0 + kDay + 7200 + 3 * kInterval));
  EXPECT_DOUBLE_EQ(beta.stretches[1].path.span_seconds(), 290);
}

TEST_F(LabReplayTest, TheLabRunsTheRecordedPathAndDaysWithoutMarksSaySo) {
  lab::LabConditions conditions;
  std::vector<ReplayDay> replayed = days();
  EXPECT_EQ(replay_days(replayed, accounts, conditions, 2), 3u);  // a run a stretch

  ASSERT_TRUE(replayed[0].lab);
  const ReplayLabFigures& alpha = *replayed[0].lab;
  EXPECT_DOUBLE_EQ(alpha.hours, 1190.0 / 3600);
  EXPECT_GT(alpha.points, 0);
  EXPECT_GE(alpha.fills, 1);  // the recorded dip fills the bid
  EXPECT_GT(alpha.cost, 0);   // fees at least
  EXPECT_FALSE(replayed[1].lab);
  ASSERT_TRUE(replayed[2].lab);
  EXPECT_DOUBLE_EQ(replayed[2].lab->hours, (590.0 + 290) / 3600);

  // The same span without the dip: no fill, so the dip came from the recorded marks.
  std::vector<ReplayDay> flat = {days()[0]};
  flat[0].stretches = {{static_cast<double>(kD0 + 3600), lab::PricePath({{0, 100000}, {1190, 100000}})}};
  replay_days(flat, accounts, conditions, 1);
  EXPECT_EQ(flat[0].lab->fills, 0);

  // One thread or three: the same figures. An account quoting alike in the
  // same intervals (beta's settings are alpha's) runs nothing more.
  std::vector<ReplayDay> again = days();
  again.push_back(again[0]);
  again.back().account = 1;
  EXPECT_EQ(replay_days(again, accounts, conditions, 3), 3u);
  for (const std::size_t i : {std::size_t{0}, again.size() - 1}) {
    EXPECT_DOUBLE_EQ(again[i].lab->points, alpha.points);
    EXPECT_EQ(again[i].lab->fills, alpha.fills);
    EXPECT_DOUBLE_EQ(again[i].lab->cost, alpha.cost);
  }
  EXPECT_DOUBLE_EQ(again[2].lab->cost, replayed[2].lab->cost);

  const std::string table = replay_table(replayed, accounts);
  std::istringstream lines(table);
  std::string heading, day0, day1_alpha, day1_beta;
  std::getline(lines, heading);
  std::getline(lines, day0);
  std::getline(lines, day1_alpha);
  std::getline(lines, day1_beta);
  EXPECT_EQ(day0.rfind("2025-12-17  alpha", 0), 0u) << table;
  EXPECT_NE(day0.find("2.25"), std::string::npos) << table;
  EXPECT_NE(day0.find("333.333"), std::string::npos) << table;
  EXPECT_NE(day1_alpha.find("no marks recorded"), std::string::npos) << table;
  EXPECT_EQ(day1_beta.find("no marks recorded"), std::string::npos) << table;
}

TEST(LabReplayAccounts, FileAccountsCarryTheirOverridesAndOthersTheGlobalSettings) {
  const Json global = headless_global_settings(Json::object(), std::nullopt);
  AccountInfo alpha;
  alpha.name = "alpha";
  alpha.wallet_address = kAlpha;
  alpha.strategy_bps_target = 8;
  AccountInfo idle;
  idle.name = "idle";
  idle.wallet_address = "0xcc00000000000000000000000000000000000003";
  std::vector<HistoryRow> rows;
  rows.push_back({kD0, figures(kBeta, "beta", std::nullopt, 0, std::nullopt)});
  rows.push_back({kD0, figures("0xaa00000000000000000000000000000000000001", "alpha", std::nullopt, 0, std::nullopt)});

  const auto every = replay_accounts(rows, {idle, alpha}, global, "");
  ASSERT_EQ(every.size(), 2u);  // idle has no rows
  EXPECT_EQ(every[0].name, "alpha");  // the accounts file's first, the wallet's case as it has it
  EXPECT_EQ(every[0].wallet, kAlpha);
  EXPECT_TRUE(every[0].in_accounts_file);
  EXPECT_EQ(every[0].settings["bps_target"], 8.0);
  EXPECT_EQ(every[1].name, "beta");
  EXPECT_FALSE(every[1].in_accounts_file);
  EXPECT_EQ(every[1].settings, global);

  struct Case {
    std::string selector;
    std::string name;
  } cases[] = {{"beta", "beta"}, {"0XAA00000000000000000000000000000000000001", "alpha"}, {"idle", "idle"}};
  for (const auto& c : cases) {
    const auto one = replay_accounts(rows, {idle, alpha}, global, c.selector);
    ASSERT_EQ(one.size(), 1u) << c.selector;
    EXPECT_EQ(one[0].name, c.name);
  }
  try {
    replay_accounts(rows, {idle, alpha}, global, "nobody");
    ADD_FAILURE() << "an unknown account was taken";
  } catch (const SelectionError& error) {
    EXPECT_STREQ(error.what(), "账户不存在: nobody");
  }
}

}  // namespace
}  // namespace campaign_desk::app
