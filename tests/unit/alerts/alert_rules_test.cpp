// The rules over a manual clock: what fires at once, what fires only after
// its state has lasted, and what must stay quiet.
#include <gtest/gtest.h>

#include "alerts/alert_rules.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::alerts {
namespace {

using namespace std::chrono_literals;

// Feeds session events to AlertRules and checks the alerts that come back. on_event returns an
// alert at once for stops and what they leave, while a state that has to last is begun and ended
// by events and handed out by due() when the manual clock has run far enough. The fixture gives
// each test a new clock and new rules, with 300 s for a failing sign-in, 120 s for refusals and 60
// s for an open position, and a wallet lookup that knows a1 alone.
class AlertRulesTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
  AlertRules rules{AlertRuleSettings{300s, 120s, 60s}, clock,
                   [](const std::string& account) { return account == "a1" ? "0x1234567890abcdef1234" : ""; }};
};

TEST_F(AlertRulesTest, ABalanceStopAndWhatAStopLeftAreToldAtOnce) {
  const auto stop = rules.on_event("a1", events::BalanceStop{5});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->kind, AlertKind::balance_stop);
  EXPECT_EQ(stop->severity, AlertSeverity::critical);
  // The wallet is looked up by account and shortened to its first six and last four characters.
  EXPECT_EQ(stop->wallet, "0x1234…1234");
  EXPECT_EQ(stop->figures["available"], 5.0);
  EXPECT_EQ(stop->text, "余额不足，已停止（可用 5.0 USD）");
  EXPECT_EQ(iso_utc(stop->time), "2023-11-14T22:13:20Z");

  const auto limit = rules.on_event("a1", events::LossLimitStop{0.1, 0.3});
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->kind, AlertKind::loss_limit);
  EXPECT_EQ(limit->severity, AlertSeverity::critical);
  EXPECT_EQ(limit->text, "今日（UTC）成本 $0.30 达到每日亏损上限 $0.10，已停止");

  // The figures agree: 0.3 USD over 2000 points is 0.15 per thousand, above the limit of 0.1. This
  // stop shares its kind with the daily loss limit, so a choice made by kind covers both.
  const auto costly = rules.on_event("a1", events::CostLimitStop{0.1, 0.15, 0.3, 2000});
  ASSERT_TRUE(costly);
  EXPECT_EQ(costly->kind, AlertKind::loss_limit);
  EXPECT_EQ(costly->text, "最近 24 小时每千分成本 $0.15 达到上限 $0.10，已停止");

  // All accounts' limit is told with no account's name.
  const auto fleet = rules.on_event("", events::FleetLossLimitStop{10, 12.4, 3, false});
  ASSERT_TRUE(fleet);
  EXPECT_EQ(fleet->kind, AlertKind::loss_limit);
  EXPECT_EQ(fleet->severity, AlertSeverity::critical);
  EXPECT_EQ(fleet->account, "");
  EXPECT_EQ(fleet->figures["running_accounts"], 3);
  EXPECT_EQ(fleet->text, "今日（UTC）全部账户成本 $12.40 达到全部账户每日亏损上限 $10.00，已停止所有账户");

  const auto left = rules.on_event("a2", events::LeftAfterStop{2, 1, std::nullopt});
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kind, AlertKind::left_after_stop);
  EXPECT_EQ(left->wallet, "");
  EXPECT_EQ(left->figures["open_orders"], 2);
  // Zero counts with an error still make an alert, because they then do not show that nothing is
  // left; without the error the same zeros stay quiet.
  const auto unknown = rules.on_event("a3", events::LeftAfterStop{0, 0, std::string("timeout")});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->severity, AlertSeverity::warning);
}

TEST_F(AlertRulesTest, ABalanceStopEndsTheAccountsTimedStates) {
  rules.on_event("a1", events::RefusalsBegan{});
  rules.on_event("a1", events::PositionFound{0.1, std::nullopt});
  rules.on_event("a1", events::BalanceStop{3});
  // 600 s is past both the 120 s for refusals and the 60 s for a position, so an empty due() means
  // the stop ended both.
  clock->advance(600);
  EXPECT_TRUE(rules.due().empty());
}

TEST_F(AlertRulesTest, EventsThatAreNoAlertStayQuiet) {
  EXPECT_FALSE(rules.on_event("a1", events::LeftAfterStop{0, 0, std::nullopt}));
  EXPECT_FALSE(rules.on_event("a1", events::OrderPlaced{}));
  EXPECT_FALSE(rules.on_event("a1", events::GuardOpening{}));
  EXPECT_FALSE(rules.on_event("a1", events::SignInRenewalFailed{"boom", 1000ms}));
  EXPECT_FALSE(rules.on_event("a1", events::RefusalsBegan{}));
  EXPECT_FALSE(rules.on_event("a1", events::PositionFound{0.1, std::nullopt}));
  // 30 s is under the shortest of the three times, so the states begun above are still waiting.
  clock->advance(30);
  EXPECT_TRUE(rules.due().empty());
}

// Each timed state: told once when it has lasted its time; not when it ended
// in time; again after it ended and began anew.
struct TimedCase {
  const char* name;
  SessionEvent begins;
  SessionEvent ends;
  // Has to match the time the fixture sets for this state: the test stops one second short of it,
  // then goes exactly to it.
  double lasts;  // seconds
  AlertKind kind;
  const char* text;
};

TEST_F(AlertRulesTest, TimedStatesAreToldOnceAfterTheirTimeAndNotWhenTheyEndInTime) {
  const std::vector<TimedCase> cases = {
      {"sign-in", events::SignInRenewalFailed{"503", 1000ms}, events::SignInRenewed{}, 300, AlertKind::sign_in_failing,
       "登录续期失败已持续 300 秒：503"},
      {"refusals", events::RefusalsBegan{}, events::RefusalsEnded{3}, 120, AlertKind::refusals,
       "交易所拒绝请求已持续 120 秒"},
      {"position", events::PositionFound{-0.25, std::nullopt}, events::Hedged{-0.25}, 60, AlertKind::position_open,
       "持仓 -0.25 已超过 60 秒未对冲"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one clock and one set of rules; a separate account keeps their states apart.
    const std::string account = std::string("acct-") + c.name;
    // Ends just in time: nothing.
    rules.on_event(account, c.begins);
    clock->advance(c.lasts - 1);
    rules.on_event(account, c.begins);  // a repeat does not restart the timer
    EXPECT_TRUE(rules.due().empty());
    rules.on_event(account, c.ends);
    // For the sign-in this is 309 s after the first failure, past its 300 s, so silence shows that
    // the end removed the timer.
    clock->advance(10);
    EXPECT_TRUE(rules.due().empty());

    // Lasts: told once.
    rules.on_event(account, c.begins);
    clock->advance(c.lasts);
    auto due = rules.due();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].kind, c.kind);
    EXPECT_EQ(due[0].account, account);
    EXPECT_EQ(due[0].text, c.text);
    clock->advance(c.lasts);
    EXPECT_TRUE(rules.due().empty());

    // Ends and begins anew: told again.
    rules.on_event(account, c.ends);
    rules.on_event(account, c.begins);
    clock->advance(c.lasts);
    EXPECT_EQ(rules.due().size(), 1u);
    rules.on_event(account, c.ends);
  }
}

}  // namespace
}  // namespace campaign_desk::alerts
