// The sessions' typed events: what a grinder reports and with which fields,
// the hub that hands them out, and the text sink that turns them into the
// user log.
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/event_sinks.h"
#include "engine/event_text.h"
#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

// Keeps every event with the account it came for.
class RecordingSink final : public EventSink {
 public:
  void on_event(const std::string& account, const SessionEvent& event) override {
    std::lock_guard lock(mutex_);
    accounts_.push_back(account);
    events_.push_back(event);
  }
  std::vector<SessionEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> accounts() const {
    std::lock_guard lock(mutex_);
    return accounts_;
  }
  template <typename Event>
  std::vector<Event> all_of() const {
    std::vector<Event> found;
    for (const auto& event : events())
      if (const auto* typed = std::get_if<Event>(&event)) found.push_back(*typed);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> accounts_;
  std::vector<SessionEvent> events_;
};

using GrinderEventsTest = GrinderTest;

TEST_F(GrinderEventsTest, AHedgeReportsThePositionItClosedAndTheQuietPeriod) {
  auto sink = std::make_shared<RecordingSink>();
  grinder->set_event_sink(sink);
  grinder->update_settings(Json{{"position_close_cooldown", 300}});
  exchange->script("get_positions", reply(Json::array({{{"qty", "-0.005"}, {"entry_price", "99950.5"}}})));
  exchange->script("close_position", reply({{"code", 0}, {"message", "ok"}}));

  ASSERT_TRUE(grinder->check_position_and_hedge());

  const auto found = sink->all_of<events::PositionFound>();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_DOUBLE_EQ(found[0].qty, -0.005);
  EXPECT_EQ(found[0].entry_price, "99950.5");
  const auto hedged = sink->all_of<events::Hedged>();
  ASSERT_EQ(hedged.size(), 1u);
  EXPECT_DOUBLE_EQ(hedged[0].qty, -0.005);
  const auto quiet = sink->all_of<events::QuietPeriodStarted>();
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_DOUBLE_EQ(quiet[0].minutes, 5.0);
  for (const auto& account : sink->accounts()) EXPECT_EQ(account, "acct");
  // With a sink, nothing reaches the text log or standard output.
  EXPECT_TRUE(user_lines().empty());
  EXPECT_EQ(printed.text(), "");
}

TEST_F(GrinderEventsTest, APlacementReportsItsPricesEachSideAndTheAnswersPrintedWhole) {
  auto sink = std::make_shared<RecordingSink>();
  grinder->set_event_sink(sink);
  ASSERT_TRUE(grinder->place_dual_orders());

  const auto planned = sink->all_of<events::PlacementPlanned>();
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_GT(planned[0].mark_price, 0);
  EXPECT_LT(planned[0].bid_price, planned[0].mark_price);
  EXPECT_GT(planned[0].ask_price, planned[0].mark_price);
  const auto placed = sink->all_of<events::OrderPlaced>();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_NE(placed[0].side, placed[1].side);
  for (const auto& order : placed)
    EXPECT_DOUBLE_EQ(order.price, order.side == QuoteSide::buy ? planned[0].bid_price : planned[0].ask_price);
  EXPECT_EQ(sink->all_of<events::AnswerReceived>().size(), 2u);
  ASSERT_EQ(sink->all_of<events::QuotesPlaced>().size(), 1u);
  EXPECT_EQ(sink->all_of<events::QuotesPlaced>()[0].round, 1);
}

TEST_F(GrinderEventsTest, ASilencedGrinderStillReportsButPrintsNoAnswers) {
  auto sink = std::make_shared<RecordingSink>();
  grinder->set_event_sink(sink);
  grinder->silence_output();
  ASSERT_TRUE(grinder->place_dual_orders());
  EXPECT_EQ(sink->all_of<events::OrderPlaced>().size(), 2u);
  EXPECT_TRUE(sink->all_of<events::AnswerReceived>().empty());
}

// ---- the hub ----------------------------------------------------------------------

TEST(EventHub, EachSubscriberGetsEveryEventInTheOrderTheySubscribedUntilItsHandleGoes) {
  EventHub hub;
  std::vector<std::string> calls;
  auto first = hub.subscribe([&](const std::string& account, const SessionEvent&) { calls.push_back("1:" + account); });
  auto second = hub.subscribe([&](const std::string& account, const SessionEvent&) { calls.push_back("2:" + account); });
  hub.on_event("a", events::GuardClosed{});
  first.reset();
  EXPECT_FALSE(first.connected());
  hub.on_event("b", events::GuardClosed{});
  {
    EventSubscription moved = std::move(second);
    hub.on_event("c", events::GuardClosed{});
  }
  hub.on_event("d", events::GuardClosed{});
  EXPECT_EQ(calls, (std::vector<std::string>{"1:a", "2:a", "2:b", "2:c"}));
}

TEST(EventHub, ASubscriptionMayOutliveItsHubAndDisconnectFromWithinItsReceiver) {
  EventSubscription outlives;
  {
    auto hub = std::make_shared<EventHub>();
    outlives = hub->subscribe([](const std::string&, const SessionEvent&) {});
  }
  outlives.reset();  // the hub is gone: nothing to do, nothing breaks

  EventHub hub;
  int calls = 0;
  EventSubscription self;
  self = hub.subscribe([&](const std::string&, const SessionEvent&) {
    ++calls;
    self.reset();
  });
  hub.on_event("a", events::GuardClosed{});
  hub.on_event("a", events::GuardClosed{});
  EXPECT_EQ(calls, 1);
}

TEST(EventHub, SubscribersComeAndGoWhileThreadsReport) {
  EventHub hub;
  auto kept_calls = std::make_shared<std::atomic<int>>(0);
  const EventSubscription kept =
      hub.subscribe([kept_calls](const std::string&, const SessionEvent&) { kept_calls->fetch_add(1); });
  std::atomic<bool> done{false};
  std::vector<std::thread> reporters;
  for (int i = 0; i < 4; ++i)
    reporters.emplace_back([&] {
      while (!done) hub.on_event("acct", events::GuardClosed{});
    });
  auto counted = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 200; ++i) {
    EventSubscription subscription =
        hub.subscribe([counted](const std::string&, const SessionEvent&) { counted->fetch_add(1); });
  }
  while (kept_calls->load() == 0) std::this_thread::yield();
  done = true;
  for (auto& reporter : reporters) reporter.join();
  // The one that stayed is still connected and called; the ones that came
  // and went left no trace (ThreadSanitizer watches for races meanwhile).
  const int heard = kept_calls->load();
  hub.on_event("acct", events::GuardClosed{});
  EXPECT_EQ(kept_calls->load(), heard + 1);
}

// ---- the text sink ------------------------------------------------------------------

TEST(UserLogLines, WritesEachLineWithTheAccountAndPrintsAnswersApart) {
  ScopedPrintCapture printed;
  std::vector<std::string> lines;
  UserLogLines sink([&](const std::string& line) { lines.push_back(line); }, true);
  sink.on_event("甲", events::BalanceStop{3.5});
  sink.on_event("甲", events::AnswerReceived{events::AnswerReceived::Kind::order, QuoteSide::sell, "{\"code\": 0}"});
  sink.on_event("甲", events::LeftAfterStop{2, 1, std::nullopt});
  EXPECT_EQ(lines, (std::vector<std::string>{"[甲] ❌ 余额不足且无挂单，停止脚本", "[甲] 💡 请充值后重新启动",
                                             "[甲] ⚠️ 停止后仍有 2 个挂单、1 个持仓，请检查交易所"}));
  EXPECT_EQ(printed.text(), "[甲] 🔴 卖单完整响应: {\"code\": 0}\n");
}

TEST(UserLogText, EventsWhoseLinesDependOnTheirFields) {
  struct Case {
    SessionEvent event;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {events::OrderFailed{QuoteSide::buy, "timeout", false}, {"❌ 买单异常: timeout"}},
      {events::OrderFailed{QuoteSide::sell, "HTTP 403", true}, {"❌ 卖单被拒绝 (403): 余额不足或权限问题", "❌ 卖单异常: HTTP 403"}},
      {events::PostOnlyCrossed{true, true}, {"⚠️ 只挂单 (alo) 的买单和卖单到达时会立即成交，已被交易所拒绝：按现价重新挂单"}},
      {events::PostOnlyCrossed{false, true}, {"⚠️ 只挂单 (alo) 的卖单到达时会立即成交，已被交易所拒绝：按现价重新挂单"}},
      {events::SidesRequoted{3.26, true, false}, {"📉 价格变化 3.3 bps，仅重挂买单"}},
      {events::SidesRequoted{4.0, false, true}, {"📉 价格变化 4.0 bps，仅重挂卖单"}},
      {events::SidesRequoted{6.0, true, true}, {"📉 价格变化 6.0 bps，先挂新单再撤旧单，重挂买单和卖单"}},
      {events::SideRequoteFallback{4.0, events::SideRequoteFallback::Why::margin},
       {"⚠️ 价格变化 4.0 bps，可用保证金不足以先挂新单，改为双边撤单后重挂"}},
      {events::SideRequoteFallback{4.0, events::SideRequoteFallback::Why::orders_unclear},
       {"⚠️ 价格变化 4.0 bps，未能确认买卖各一个挂单，改为双边撤单后重挂"}},
      {events::SideRequoteFallback{4.0, events::SideRequoteFallback::Why::cancel_failed},
       {"⚠️ 价格变化 4.0 bps，撤销旧单失败，改为双边撤单后重挂"}},
      {events::DriftDelay{7.25, 5, true}, {"🛡️ 波动较大(7.2 bps ≥ 5.0 bps)，启用延迟保护"}},
      {events::DriftDelay{2.0, 5.5, false}, {"⚡ 波动较小(2.0 bps < 5.5 bps)，立即重挂"}},
      {events::LeftAfterStop{0, 0, std::string("timed out")}, {"⚠️ 停止后无法确认交易所上的挂单和持仓：timed out，请检查交易所"}},
      {events::SignInRenewalFailed{"HTTP 500", std::chrono::milliseconds(2500)}, {"❌ 登录续期失败：HTTP 500，2.5 秒后重试"}},
      {events::RefusalsBegan{3.0}, {"⚠️ 交易所正在拒绝请求 (429 Too Many Requests)：超出交易所的请求频率限制，按交易所的 "
                                    "Retry-After 暂停 3 秒；被拒的查询不作数，撤单和平仓会重发直到完成"}},
      {events::AnswerReceived{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(user_log_lines(c.event), c.lines);
}

}  // namespace
}  // namespace campaign_desk::testing
