/*
 * Checks how faults are chosen for the sandbox's requests and how their rules are read from JSON.
 * An injector holds rules in the order they were added, and decide() applies the first one that
 * matches the path and has hits left. Deciding spends a hit of a counted rule, so the order of the
 * calls matters in these tests. Order rejections are counted separately and taken by a call of
 * their own.
 */
#include "sandbox/faults.h"

#include <gtest/gtest.h>

#include <set>

namespace campaign_desk::sandbox {
namespace {

using namespace std::chrono_literals;

TEST(FaultInjector, FirstMatchingRuleWithHitsLeftApplies) {
  FaultInjector faults;
  FaultRule twice;
  twice.path = "/api/new_order";
  twice.action = FaultRule::Action::status;
  twice.status = 503;
  twice.count = 2;
  const auto twice_id = faults.add(twice);
  // Without a path or a count this rule fits both paths asked below and is not used up, so it
  // takes over once the first rule is spent.
  FaultRule everywhere;
  everywhere.action = FaultRule::Action::non_json;
  const auto everywhere_id = faults.add(everywhere);

  EXPECT_EQ(faults.decide("/api/new_order").status, 503);
  EXPECT_TRUE(faults.in_force(twice_id));
  EXPECT_EQ(faults.decide("/api/new_order").action, FaultRule::Action::status);
  EXPECT_FALSE(faults.in_force(twice_id));
  EXPECT_EQ(faults.decide("/api/new_order").action, FaultRule::Action::non_json);  // used up
  EXPECT_EQ(faults.decide("/api/query_balance").action, FaultRule::Action::non_json);
  faults.remove(everywhere_id);
  EXPECT_FALSE(faults.in_force(everywhere_id));
  EXPECT_EQ(faults.decide("/api/query_balance").action, FaultRule::Action::none);
}

TEST(FaultInjector, LatencyIsFixedOrDrawnFromTheRange) {
  FaultInjector faults;
  FaultRule fixed;
  fixed.path = "/a";
  // With just the lower bound set, the latency is that exact value.
  fixed.latency_min = 250ms;
  faults.add(fixed);
  FaultRule range;
  range.path = "/b";
  range.latency_min = 100ms;
  range.latency_max = 200ms;
  faults.add(range);

  EXPECT_EQ(faults.decide("/a").latency, 250ms);
  EXPECT_EQ(faults.decide("/a").action, FaultRule::Action::none);  // answers normally, later
  std::set<std::int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    const auto latency = faults.decide("/b").latency;
    ASSERT_GE(latency, 100ms);
    ASSERT_LE(latency, 200ms);
    seen.insert(latency.count());
  }
  // Some 200 draws over a range of 100 ms should give far more than 20 different values, so the
  // bound rules out a fixed latency without failing by chance.
  EXPECT_GT(seen.size(), 20u);
}

TEST(FaultInjector, OrderRejectionsAreCountedAndClearable) {
  FaultInjector faults;
  faults.reject_next_orders(2, OrderRejection{1234, "maintenance", 200});
  const auto first = faults.take_order_rejection();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, 1234);
  EXPECT_EQ(first->message, "maintenance");
  EXPECT_TRUE(faults.take_order_rejection());
  // The count of two is spent, so the third order is let through.
  EXPECT_FALSE(faults.take_order_rejection());

  // All five are still pending when clear() drops them.
  faults.reject_next_orders(5, {});
  faults.clear();
  EXPECT_FALSE(faults.take_order_rejection());
}

TEST(FaultRule, ReadsTheControlEndpointsForm) {
  const FaultRule rule = FaultRule::from_json(Json::parse(
      R"({"path":"/api/maker/uptime","action":"no_answer","latency_min_ms":5,"latency_max_ms":9,"date":"malformed","count":3,"process_request":true})"));
  EXPECT_EQ(rule.path, "/api/maker/uptime");
  EXPECT_EQ(rule.action, FaultRule::Action::no_answer);
  EXPECT_EQ(rule.latency_min, 5ms);
  EXPECT_EQ(rule.latency_max, 9ms);
  EXPECT_EQ(rule.date, FaultRule::DateFault::malformed);
  EXPECT_EQ(rule.count, 3);
  EXPECT_TRUE(rule.process_request);
  // A single latency_ms fills the lower bound, which is the form of a fixed latency.
  EXPECT_EQ(FaultRule::from_json(Json::parse(R"({"latency_ms":40})")).latency_min, 40ms);

  // Each text is valid JSON, so the exception comes from from_json and not from the parser.
  // Refused are a form that is no object, unknown names, values of the wrong type, a negative
  // latency, a count of zero, and the statuses 99 and 101.
  for (const char* bad : {R"([])", R"({"action":"explode"})", R"({"status":"500"})", R"({"status":99})",
                          R"({"status":101})", R"({"latency_ms":-1})", R"({"date":"tomorrow"})", R"({"count":0})",
                          R"({"path":7})"})
    EXPECT_THROW(FaultRule::from_json(Json::parse(bad)), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace campaign_desk::sandbox
