// The daily summary: points earned, cost and net per account and in all
// between the readings at a day's start and end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "alerts/daily_summary.h"

namespace campaign_desk::alerts {
namespace {

// Builds account readings and checks the summary computed from the one at the day's start and the
// one at its end, then how a time maps to its UTC day. day_reading turns a list of account figures
// into a reading, and daily_summary compares the two account by account. Points are given in
// millionths, so 3'500'000 is 3.5 points. A missing points value is stored as 0 with points_read
// false, which keeps it apart from a real zero.
AccountFigures figures(const std::string& name, const std::string& wallet, std::optional<double> points, double cost,
                       const std::shared_ptr<const void>& session) {
  AccountFigures f;
  f.entry.name = name;
  f.entry.wallet = wallet;
  f.points_read = points.has_value();
  f.entry.stats.maker_points = points ? Json(*points) : Json(0);
  f.activity.cost_usd = cost;
  f.session = session;
  return f;
}

TEST(DailySummary, EachAccountsDayIsTheDifferenceOfItsReadingsAndANewSessionCountsFromZero) {
  const auto session_a = std::make_shared<int>(1);
  const auto session_b = std::make_shared<int>(2);
  // The session is held as a pointer to const void, so its number cannot be read; a different
  // pointer is what marks a new login.
  const auto session_b_later = std::make_shared<int>(3);
  const DayReading start = day_reading({figures("alpha", "0xa", 1'000'000, 0.5, session_a),
                                        figures("beta", "0xb", 2'000'000, 0.2, session_b)});
  const DayReading end = day_reading({figures("alpha", "0xa", 4'500'000, 1.5, session_a),
                                      figures("beta", "0xb", 2'500'000, 0.3, session_b_later),  // logged in again
                                      figures("gamma", "0xc", 9'000'000, 0.1, std::make_shared<int>(4))});
  const std::int64_t day = 1'767'225'600;  // 2026-01-01
  const Alert alert = daily_summary(start, end, day, std::chrono::system_clock::time_point{}, 1.0);

  EXPECT_EQ(alert.kind, AlertKind::daily_summary);
  EXPECT_EQ(alert.severity, AlertSeverity::info);
  EXPECT_TRUE(alert.account.empty());
  // alpha: 3.5 points, $1.00; beta: 0.5 points, $0.30 (its new session's cost); gamma: first read today, 0 points.
  EXPECT_EQ(alert.text,
            "每日汇总（UTC 2026-01-01）：3 个账户，积分 4.00，成本 $1.40，净收益 $-1.40\n"
            "  alpha：积分 3.50，成本 $1.00\n"
            "  beta：积分 0.50，成本 $0.30\n"
            "  gamma：积分 0.00，成本 $0.10");
  EXPECT_NEAR(alert.figures["points"].get<double>(), 4.0, 1e-9);
  EXPECT_NEAR(alert.figures["cost_usd"].get<double>(), 1.4, 1e-9);
  // The 1.0 passed above is the worth of 1000 points in USD: 4 points bring 0.004, so the net is
  // -1.396, shown as $-1.40.
  EXPECT_NEAR(alert.figures["net_usd"].get<double>(), 4.0 / 1000 - 1.4, 1e-9);
  EXPECT_EQ(alert.figures["accounts"].size(), 3u);
}

TEST(DailySummary, TheDayOfATimeIsItsUtcMidnight) {
  using namespace std::chrono;
  const system_clock::time_point noon{seconds(1'767'225'600 + 12 * 3600)};
  EXPECT_EQ(utc_day_of(noon), 1'767'225'600);
  EXPECT_EQ(utc_day_of(system_clock::time_point{seconds(1'767'225'600)}), 1'767'225'600);
  // One second before midnight still belongs to the day before, whose midnight is 86400 s earlier.
  EXPECT_EQ(utc_day_of(system_clock::time_point{seconds(1'767'225'599)}), 1'767'225'600 - 86400);
}

}  // namespace
}  // namespace campaign_desk::alerts
