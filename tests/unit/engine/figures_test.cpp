#include <gtest/gtest.h>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

using FiguresTest = GrinderTest;

TEST_F(FiguresTest, PointsFetchStoresLogsAndFetchesTheHours) {
  EXPECT_TRUE(grinder->fetch_maker_points());
  const GrinderRunState state = grinder->state();
  EXPECT_EQ(state.maker_points, Json(2743501));
  EXPECT_EQ(state.maker_hours, 12.35);  // 12.345 rounded to two decimals
  EXPECT_EQ(state.last_points_fetch_time, clock->wall_time());
  EXPECT_EQ(state.last_hours_fetch_time, clock->wall_time());
  EXPECT_EQ(user_lines(), (std::vector<std::string>{"📊 Maker Points: 2.74分", "📊 Maker Hours: 12.35"}));
  EXPECT_EQ(diag_lines(), (std::vector<std::string>{info_line("✅ [acct] 更新 Maker Points: 2.74分"),
                                                    info_line("✅ [acct] 更新 Maker Hours: 12.35")}));
  // At login the hours are asked for again: nothing is sent within 600 s.
  EXPECT_FALSE(grinder->fetch_maker_hours());
  EXPECT_EQ(exchange->ops(), (std::vector<std::string>{"get_maker_points", "get_maker_hours"}));
}

TEST_F(FiguresTest, ThrottleOf600SecondsAfterSuccessOnly) {
  ASSERT_TRUE(grinder->fetch_maker_points());
  clock->advance(599.999);
  EXPECT_FALSE(grinder->fetch_maker_points());
  EXPECT_EQ(exchange->count("get_maker_points"), 1u);
  clock->advance(0.001);
  EXPECT_TRUE(grinder->fetch_maker_points());
  EXPECT_EQ(exchange->count("get_maker_points"), 2u);
  EXPECT_EQ(exchange->count("get_maker_hours"), 2u);

  exchange->clear_calls();
  clock->advance(600);
  exchange->script("get_maker_points", fail_request("Connection refused"));
  EXPECT_FALSE(grinder->fetch_maker_points());
  EXPECT_TRUE(grinder->fetch_maker_points());  // a failure moves no time stamp: asked again at once
  EXPECT_EQ(exchange->count("get_maker_points"), 2u);
}

TEST_F(FiguresTest, FailuresWriteTheirDiagnosticLinesAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(FakeExchange&)> script;
    bool points_call;
    std::string line;
  };
  const Case cases[] = {
      {"points without maker_point", [](FakeExchange& f) { f.script("get_maker_points", reply({{"points", 1}})); },
       true, warning_line("⚠️ [acct] 获取积分失败：响应格式错误")},
      {"empty points record", [](FakeExchange& f) { f.script("get_maker_points", reply(Json::object())); }, true,
       warning_line("⚠️ [acct] 获取积分失败：响应格式错误")},
      {"points request fails", [](FakeExchange& f) { f.script("get_maker_points", fail_timeout("timed out")); }, true,
       error_line("❌ [acct] 获取积分异常：timed out")},
      {"hours without the key", [](FakeExchange& f) { f.script("get_maker_hours", reply({{"hours", 3}})); }, false,
       warning_line("⚠️ [acct] 获取 Maker Hours 失败：响应格式错误")},
      {"hours as text", [](FakeExchange& f) { f.script("get_maker_hours", reply({{"total_eligible_hours", "3.5"}})); },
       false, error_line("❌ [acct] 获取 Maker Hours 异常：total_eligible_hours is not a number: 3.5")},
      {"hours request fails", [](FakeExchange& f) { f.script("get_maker_hours", fail_status(502, "Bad Gateway")); },
       false,
       error_line("❌ [acct] 获取 Maker Hours 异常：502 Server Error: Bad Gateway for url: "
                  "https://perps.example/api/new_order")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_unique<DualCampaignGrinder>(exchange, "acct", clock);
    diag.clear();
    c.script(*exchange);
    EXPECT_FALSE(c.points_call ? fresh->fetch_maker_points() : fresh->fetch_maker_hours());
    EXPECT_EQ(diag_lines(), std::vector<std::string>{c.line});
    const GrinderRunState state = fresh->state();
    EXPECT_EQ(state.maker_points, Json(0));
    EXPECT_EQ(state.maker_hours, 0.0);
    EXPECT_EQ(state.last_points_fetch_time, 0.0);
    EXPECT_EQ(state.last_hours_fetch_time, 0.0);
  }
}

TEST_F(FiguresTest, WithoutCallbackUserLinesGoToStandardOutput) {
  DualCampaignGrinder fresh(exchange, "Alice", clock);
  EXPECT_TRUE(fresh.fetch_maker_points());
  EXPECT_EQ(printed.text(), "[Alice] 📊 Maker Points: 2.74分\n[Alice] 📊 Maker Hours: 12.35\n");
}

TEST_F(FiguresTest, CallbackReceivesTheMessageUnchangedAndCanBeReplaced) {
  grinder->log_message("hello");
  UserLog second;
  grinder->set_log_callback(second.callback());
  grinder->log_message("again");
  EXPECT_EQ(user_lines(), std::vector<std::string>{"hello"});
  EXPECT_EQ(second.lines(), std::vector<std::string>{"again"});
  EXPECT_EQ(printed.text(), "");
}

}  // namespace
}  // namespace campaign_desk::testing
