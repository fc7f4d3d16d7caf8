// The notifier: retries with back-off over a manual clock, never logs the
// URL whole, and on_event never waits for a receiver that hangs.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <latch>

#include "alerts/webhook_notifier.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::alerts {
namespace {

using namespace std::chrono_literals;

// Runs a WebhookNotifier against a fake receiver, a lambda that records what it is given and
// returns an HTTP status or throws. Events enter through on_event and the run's own alerts through
// tell; step() then takes them through rules, digest and delivery on the caller's thread, so the
// tests with a manual clock call it between advances. One test instead uses start() and finish()
// to have a real thread deliver. The choice of kinds and severities is checked on the bodies sent.
// This URL's path holds the word SECRET, which the log lines must not contain.
constexpr const char* kUrl = "https://hooks.example/bot42:SECRET/send";

// A zero window lets an alert go out at the next step. Retry waits start at 2 s and double up to
// 10 s, and a message gets 6 tries in all. Tests change their own copy.
NotifierSettings immediate() {
  NotifierSettings settings;
  settings.digest.window = 0s;
  settings.delivery.first_retry = 2s;
  settings.delivery.longest_retry = 10s;
  settings.delivery.attempts = 6;
  return settings;
}

// Collects log lines under a mutex, since delivery can run on a thread of its own. The callback
// keeps a pointer to this object, so it has to outlive the notifier; the tests declare it first.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

TEST(WebhookNotifier, AFailingReceiverIsRetriedWithBackOffUntilItRecovers) {
  auto clock = std::make_shared<testing::ManualClock>();
  std::vector<double> tries;  // elapsed seconds of each try
  int failures_left = 4;
  Lines log;
  WebhookNotifier notifier(
      immediate(), parse_webhook_target(kUrl),
      [&](const WebhookTarget&, const WebhookBody&) {
        tries.push_back(clock->elapsed());
        // The comparison sees the count before the decrement: the second try (3) throws with the
        // whole URL in its message, tries 1, 3 and 4 return 503, and the fifth takes the count to
        // -1 and gets 200.
        if (failures_left-- == 3) throw std::runtime_error(std::string("refused by ") + kUrl);
        return failures_left >= 0 ? 503 : 200;
      },
      clock, log.callback());
  notifier.on_event("a1", events::BalanceStop{5});
  // Half-second steps for 50 s, well past the last try at 24 s; without the cap the fourth wait
  // would double to 16 s.
  for (int i = 0; i < 100; ++i) {
    notifier.step();
    clock->advance(0.5);
  }
  // Waits of 2, 4, 8 and then the longest, 10 s.
  EXPECT_EQ(tries, (std::vector<double>{0, 2, 6, 14, 24}));
  // One line for each failure and none for the success.
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0], "⚠️ 提醒发送到 https://hooks.example 失败（HTTP 503），2 秒后重试");
  EXPECT_EQ(log.lines[1], "⚠️ 提醒发送到 https://hooks.example 失败（refused by https://hooks.example），4 秒后重试");
  for (const auto& line : log.lines) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST(WebhookNotifier, AMessageIsGivenUpAfterItsAttemptsAndTheNextGoesOn) {
  auto clock = std::make_shared<testing::ManualClock>();
  std::vector<std::string> delivered;
  bool down = true;
  Lines log;
  WebhookNotifier notifier(
      immediate(), parse_webhook_target(kUrl),
      [&](const WebhookTarget&, const WebhookBody& body) {
        if (down) return 500;
        delivered.push_back(body.body);
        return 204;
      },
      clock, log.callback());
  notifier.on_event("a1", events::BalanceStop{5});
  // The six tries fall at 0, 2, 6, 14, 24 and 34 s, so 100 s is enough for the message to be given
  // up.
  for (int i = 0; i < 200; ++i) {
    notifier.step();
    clock->advance(0.5);
  }
  EXPECT_EQ(log.lines.back(), "❌ 提醒发送到 https://hooks.example 失败 6 次，已放弃：1 个账户已停止：余额不足");
  down = false;
  notifier.on_event("a2", events::LeftAfterStop{1, 0, std::nullopt});
  // One step delivers the next alert at once: the waits of the message given up do not carry over.
  notifier.step();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_NE(delivered[0].find("\"account\":\"a2\""), std::string::npos);
}

TEST(WebhookNotifier, OnEventNeverWaitsForAHangingReceiverAndCountsWhatAFullQueueDrops) {
  NotifierSettings settings = immediate();
  settings.delivery.queue_capacity = 10;
  std::latch first_post(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex bodies_mutex;
  std::vector<std::string> bodies;
  Lines log;
  auto notifier = std::make_unique<WebhookNotifier>(
      settings, parse_webhook_target(kUrl),
      [&, posts = 0](const WebhookTarget&, const WebhookBody& body) mutable {
        // Only the first post blocks, and it does so before taking the lock, so the mutex is free
        // while it hangs.
        if (posts++ == 0) {
          first_post.count_down();
          released.wait();  // the receiver hangs
        }
        std::lock_guard lock(bodies_mutex);
        bodies.push_back(body.body);
        return 200;
      },
      system_clock(), log.callback());
  notifier->start();
  notifier->on_event("first", events::BalanceStop{1});
  // Waits until the first alert has left the queue and is stuck in the post. Otherwise it could
  // still take a place in the queue or be merged with later ones, and the counts below would
  // depend on timing.
  first_post.wait();

  // While the delivery thread hangs, a quoting thread's events go through at once.
  auto reporter = std::async(std::launch::async, [&] {
    for (int i = 0; i < 5000; ++i) notifier->on_event("acct-" + std::to_string(i), events::BalanceStop{1});
  });
  ASSERT_EQ(reporter.wait_for(30s), std::future_status::ready) << "on_event waited for the receiver";
  EXPECT_EQ(notifier->dropped(), 5000u - 10u);

  // Has to come before finish(), because the delivery thread stays blocked in the first post until
  // the promise is set.
  release.set_value();
  notifier->finish(10s);
  std::lock_guard lock(bodies_mutex);
  // The first alert went alone; the 10 that fitted in the queue are merged into one message, which
  // also reports the 4990 dropped.
  ASSERT_EQ(bodies.size(), 2u);
  const Json merged = Json::parse(bodies[1]);
  EXPECT_EQ(merged["count"], 10);
  EXPECT_EQ(merged["dropped"], 4990);
  EXPECT_NE(merged["text"].get<std::string>().find("另有 4990 条提醒因发送积压被丢弃"), std::string::npos);
}

TEST(WebhookNotifier, TimedAlertsComeFromTheRulesAsTheClockRuns) {
  auto clock = std::make_shared<testing::ManualClock>();
  NotifierSettings settings = immediate();
  settings.rules.refusals_for = 120s;
  std::vector<Json> bodies;
  WebhookNotifier notifier(
      settings, parse_webhook_target(kUrl),
      [&](const WebhookTarget&, const WebhookBody& body) {
        bodies.push_back(Json::parse(body.body));
        return 200;
      },
      clock, [](const std::string&) {});
  notifier.on_event("a1", events::RefusalsBegan{});
  clock->advance(119);
  notifier.step();
  EXPECT_TRUE(bodies.empty());
  // Reaches exactly 120 s, and that is enough: the time has to be met, not exceeded.
  clock->advance(1);
  notifier.step();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["event"], "refusals");
  EXPECT_EQ(bodies[0]["severity"], "warning");
}

TEST(AlertKinds, EveryKindIsFoundByItsNameAndNoOtherName) {
  for (const AlertKind kind : all_alert_kinds()) {
    EXPECT_NE(kind_name(kind), "unknown");
    // Two kinds sharing a name would fail here, as the name can lead back to just one of them.
    EXPECT_EQ(alert_kind_named(kind_name(kind)), kind) << kind_name(kind);
  }
  for (const char* name : {"", "unknown", "Balance_stop", "balance_stop "}) EXPECT_EQ(alert_kind_named(name), std::nullopt) << name;
}

// Only the kinds chosen go out, whether an event, the clock or the run
// itself makes them; the rules still time what is left out.
TEST(WebhookNotifier, KindsLeftOutOfTheSettingsAreNeverSent) {
  auto clock = std::make_shared<testing::ManualClock>();
  NotifierSettings settings = immediate();
  settings.choices.tell_only({AlertKind::position_open, AlertKind::history_paused});
  // Both timed states come due at the same moment, so the missing refusals message is the choice's
  // doing and not the clock's.
  settings.rules.refusals_for = 10s;
  settings.rules.position_open_for = 10s;
  // This local does not hide the namespace in events::BalanceStop below: before :: the lookup
  // considers namespaces, types and templates, not variables.
  std::vector<std::string> events;
  WebhookNotifier notifier(
      settings, parse_webhook_target(kUrl),
      [&](const WebhookTarget&, const WebhookBody& body) {
        events.push_back(Json::parse(body.body)["event"].get<std::string>());
        return 200;
      },
      clock, [](const std::string&) {});
  notifier.on_event("a1", events::BalanceStop{3.5});
  notifier.on_event("a2", events::RefusalsBegan{});
  notifier.on_event("a3", events::PositionFound{0.01});
  notifier.tell(history_resumed_alert(wall_time_point(*clock)));
  notifier.tell(history_paused_alert("disk I/O error", wall_time_point(*clock)));
  clock->advance(10);
  for (int i = 0; i < 3; ++i) notifier.step();
  EXPECT_EQ(events, (std::vector<std::string>{"history_paused", "position_open"}));
}

// A severity chosen for a kind is the one its messages carry, whether an
// event or the clock makes the alert; a merged message of a lowered kind is
// no graver than its choice.
TEST(WebhookNotifier, ChosenSeveritiesReplaceTheRulesOwnInEveryMessage) {
  auto clock = std::make_shared<testing::ManualClock>();
  NotifierSettings settings = immediate();
  settings.digest.window = 5s;
  settings.rules.refusals_for = 10s;
  settings.rules.position_open_for = 10s;
  // The stop is lowered from critical and the refusals are raised from warning; the open position
  // has no choice and keeps its warning.
  settings.choices.severities = {{AlertKind::balance_stop, AlertSeverity::info},
                                 {AlertKind::refusals, AlertSeverity::critical}};
  settings.choices.off = {AlertKind::left_after_stop};
  std::map<std::string, std::string> severity_of;  // by event
  std::vector<std::string> texts;
  WebhookNotifier notifier(
      settings, parse_webhook_target(kUrl),
      [&](const WebhookTarget&, const WebhookBody& body) {
        const Json sent = Json::parse(body.body);
        severity_of[sent["event"].get<std::string>()] = sent["severity"].get<std::string>();
        texts.push_back(sent["text"].get<std::string>());
        return 200;
      },
      clock, [](const std::string&) {});
  notifier.on_event("a1", events::BalanceStop{3.5});
  notifier.on_event("a2", events::BalanceStop{2});
  notifier.on_event("a3", events::LeftAfterStop{2, 1, std::nullopt});
  notifier.on_event("a4", events::RefusalsBegan{});
  notifier.on_event("a5", events::PositionFound{0.01});
  notifier.step();
  clock->advance(10);
  notifier.step();  // the stops' window has passed; the timed states are due
  // The timed alerts entered the digest at 10 s, so their own 5 s window closes at 15 s.
  clock->advance(5);
  for (int i = 0; i < 3; ++i) notifier.step();  // one message a step
  EXPECT_EQ(severity_of, (std::map<std::string, std::string>{
                             {"balance_stop", "info"}, {"refusals", "critical"}, {"position_open", "warning"}}));
  ASSERT_FALSE(texts.empty());
  // rfind limited to position 0 tests for a prefix, so whatever follows the headline is left open.
  EXPECT_EQ(texts.front().rfind("2 个账户已停止：余额不足", 0), 0u) << texts.front();
}

// The history's pause names no account: alone it is its text; merged, each
// pause's text follows the headline.
TEST(WebhookNotifier, TheHistorysPausesGoOutAsTheRunsOwnAlerts) {
  auto clock = std::make_shared<testing::ManualClock>();
  NotifierSettings settings = immediate();
  std::vector<Json> bodies;
  const auto post = [&](const WebhookTarget&, const WebhookBody& body) {
    bodies.push_back(Json::parse(body.body));
    return 200;
  };
  {
    WebhookNotifier notifier(settings, parse_webhook_target(kUrl), post, clock, [](const std::string&) {});
    notifier.tell(history_paused_alert("database is locked", wall_time_point(*clock)));
    notifier.step();
  }
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["event"], "history_paused");
  EXPECT_EQ(bodies[0]["severity"], "warning");
  EXPECT_EQ(bodies[0]["text"], "历史记录无法写入，已暂停：database is locked（交易不受影响）");
  EXPECT_EQ(bodies[0]["figures"]["reason"], "database is locked");

  settings.digest.window = 60s;
  WebhookNotifier merging(settings, parse_webhook_target(kUrl), post, clock, [](const std::string&) {});
  merging.tell(history_paused_alert("database is locked", wall_time_point(*clock)));
  merging.tell(history_paused_alert("disk I/O error", wall_time_point(*clock)));
  merging.step();  // the window opens
  EXPECT_EQ(bodies.size(), 1u);
  clock->advance(60);
  merging.step();
  ASSERT_EQ(bodies.size(), 2u);
  // The headline counts pauses, not accounts, as these alerts name none, and the texts follow in
  // the order they were told.
  EXPECT_EQ(bodies[1]["text"],
            "历史记录 2 次暂停\n历史记录无法写入，已暂停：database is locked（交易不受影响）\n"
            "历史记录无法写入，已暂停：disk I/O error（交易不受影响）");
}

}  // namespace
}  // namespace campaign_desk::alerts
