// The digest over a manual clock: a fleet's alerts within the window make one
// message per kind, and the rate limit merges the rest into the next.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "alerts/alert_digest.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::alerts {
namespace {

using namespace std::chrono_literals;

// Adds alerts to an AlertDigest, moves a manual clock on by hand and compares the messages that
// take_due and take_all hand back, so no test waits in real time. The helper gives alerts of
// whatever kind the same text, so a headline in a merged message has to come from the kind. The
// three digest settings are the window, the messages let through a minute and the names listed in
// one message.
Alert alert_of(AlertKind kind, const std::string& account) {
  Alert alert;
  alert.kind = kind;
  alert.severity = kind == AlertKind::balance_stop ? AlertSeverity::critical : AlertSeverity::warning;
  alert.account = account;
  alert.text = "余额不足，已停止（可用 5 USD）";
  return alert;
}

TEST(AlertDigest, TwentyBalanceStopsWithinTheWindowMakeOneMessageNamingEveryAccount) {
  auto clock = std::make_shared<testing::ManualClock>();
  AlertDigest digest(DigestSettings{60s, 20, 30}, clock);
  std::string names;
  for (int i = 1; i <= 20; ++i) {
    digest.add(alert_of(AlertKind::balance_stop, fmt::format("acct-{}", i)));
    // The expected list keeps the order the alerts were added in, and 20 names stay under the cap
    // of 30, so none is cut.
    names += fmt::format("{}acct-{}", i == 1 ? "" : "、", i);
    clock->advance(2);  // all within the 60 s of the first
  }
  EXPECT_TRUE(digest.take_due().empty());  // 40 s: the window is still open
  digest.add(alert_of(AlertKind::position_open, "other"));
  // The clock now stands at 60 s. The window runs from a kind's first alert: the stops' closes
  // here, and would not close before 98 s if the last stop, at 38 s, had restarted it.
  clock->advance(20);
  const auto due = digest.take_due();
  ASSERT_EQ(due.size(), 1u);  // the position's window opened later
  EXPECT_EQ(due[0].count, 20u);
  EXPECT_EQ(due[0].severity, AlertSeverity::critical);
  EXPECT_EQ(due[0].text, "20 个账户已停止：余额不足\n" + names);
  clock->advance(40);
  const auto later = digest.take_due();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, "[other] 余额不足，已停止（可用 5 USD）");
  EXPECT_TRUE(digest.empty());
}

TEST(AlertDigest, NamesBeyondTheCapAreCountedAndDroppedAlertsAreTold) {
  auto clock = std::make_shared<testing::ManualClock>();
  AlertDigest digest(DigestSettings{0s, 20, 3}, clock);
  for (int i = 1; i <= 5; ++i) digest.add(alert_of(AlertKind::balance_stop, fmt::format("a{}", i)));
  digest.count_dropped(7);
  const auto due = digest.take_due();
  ASSERT_EQ(due.size(), 1u);
  // The cap of 3 also bounds the alerts kept in the message, while the text still counts all 5.
  EXPECT_EQ(due[0].alerts.size(), 3u);
  EXPECT_EQ(due[0].dropped, 7u);
  EXPECT_EQ(due[0].text, "5 个账户已停止：余额不足\na1、a2、a3 等 5 个账户\n另有 7 条提醒因发送积压被丢弃");
}

TEST(AlertDigest, OverTheRateLimitAMessageWaitsAndTakesInWhatComesMeanwhile) {
  auto clock = std::make_shared<testing::ManualClock>();
  AlertDigest digest(DigestSettings{0s, 2, 30}, clock);
  digest.add(alert_of(AlertKind::balance_stop, "a"));
  digest.add(alert_of(AlertKind::refusals, "b"));
  digest.add(alert_of(AlertKind::position_open, "c"));
  EXPECT_EQ(digest.take_due().size(), 2u);  // the third is over the limit
  clock->advance(30);
  digest.add(alert_of(AlertKind::position_open, "d"));
  EXPECT_TRUE(digest.take_due().empty());
  clock->advance(30);  // a minute after the two
  const auto due = digest.take_due();
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].count, 2u);
  EXPECT_EQ(due[0].text, "2 个账户持仓超时未对冲\nc、d");
}

TEST(AlertDigest, TakeAllSendsOpenWindowsAtOnce) {
  auto clock = std::make_shared<testing::ManualClock>();
  // take_all passes over both limits: the window is open for 60 s and one message a minute is
  // allowed, yet two come out.
  AlertDigest digest(DigestSettings{60s, 1, 30}, clock);
  digest.add(alert_of(AlertKind::balance_stop, "a"));
  digest.add(alert_of(AlertKind::left_after_stop, "b"));
  EXPECT_TRUE(digest.take_due().empty());
  EXPECT_EQ(digest.take_all().size(), 2u);
}

}  // namespace
}  // namespace campaign_desk::alerts
