/*
 * Runs the grinder's loop against a fake exchange and checks its start: the start lines, the
 * leverage request that goes out before anything else, and how the loop carries on after each
 * scripted answer to it. The first test relies on the default answer, while the others script
 * set_leverage per case, let the loop run up to one sleep and compare the logs and the recorded
 * calls. Logs and calls are cleared before each case because one grinder is started again and
 * again.
 */
#include <gtest/gtest.h>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

using LoopStartTest = GrinderTest;

TEST_F(LoopStartTest, WritesTheStartLinesAndSetsTheLeverage) {
  // Whole numbers come out with one decimal in the start line (7 as 7.0, 1 as 1.0), and the size
  // text 0.0100 loses its trailing zeros.
  grinder->update_settings(Json{{"leverage", 20}, {"bps_target", 7}, {"order_size", "0.0100"}, {"price_adjust_threshold", 1}});
  run_sleeps(1);
  const auto lines = diag_lines();
  EXPECT_TRUE(has_line(lines, info_line("✅ [acct] Quorlin已启动")));
  EXPECT_TRUE(has_line(lines, info_line("🚀 [acct] 双吃策略启动")));
  EXPECT_TRUE(has_line(lines, info_line("📊 目标：7.0 bps | 订单大小：0.01 BTC | 价格阈值：1.0 bps")));
  EXPECT_TRUE(has_line(lines, info_line("✅ [acct] 杠杆已设置为 20x")));
  EXPECT_EQ(exchange->calls_of("set_leverage").at(0).args, Json({{"leverage", 20}, {"symbol", "BTC-USD"}}));
  EXPECT_EQ(exchange->ops().front(), "set_leverage");
  EXPECT_EQ(user_lines().front(), "⚙️ 杠杆设置为 20x");
  EXPECT_NE(printed.text().find("[acct] ⚙️ 设置杠杆响应: {\"code\": 0, \"message\": \"success\"}\n"), std::string::npos);
}

TEST_F(LoopStartTest, LeverageResponsesAndFailuresNeverStopTheLoop) {
  struct Case {
    const char* name;
    Answer answer;
    std::string warning;
    std::string user;
  };
  // A missing code counts as a refusal, and a missing message reads Unknown error. The last two
  // cases share one user line, so just the diagnostic line carries their error text.
  const Case cases[] = {
      {"refused with message", reply({{"code", 400}, {"message", "leverage too high"}}),
       "⚠️ [acct] 设置杠杆失败: leverage too high（使用当前杠杆继续交易）", "⚠️ 设置杠杆失败: leverage too high（使用当前杠杆）"},
      {"refused without message", reply({{"code", 1}}), "⚠️ [acct] 设置杠杆失败: Unknown error（使用当前杠杆继续交易）",
       "⚠️ 设置杠杆失败: Unknown error（使用当前杠杆）"},
      {"no code at all", reply(Json::object()), "⚠️ [acct] 设置杠杆失败: Unknown error（使用当前杠杆继续交易）",
       "⚠️ 设置杠杆失败: Unknown error（使用当前杠杆）"},
      {"403", fail_status(403), "⚠️ [acct] 设置杠杆被拒绝 (403) - 可能是余额不足或API限制（使用当前杠杆）",
       "⚠️ 设置杠杆被拒绝 (403) - 使用当前杠杆继续交易"},
      {"time-out", fail_timeout("timed out"), "⚠️ [acct] 设置杠杆异常: timed out（使用当前杠杆）",
       "⚠️ 设置杠杆异常: 使用当前杠杆继续交易"},
      {"not a request error", fail_other("bad state"), "⚠️ [acct] 设置杠杆异常: bad state（使用当前杠杆）",
       "⚠️ 设置杠杆异常: 使用当前杠杆继续交易"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag.clear();
    user_log.clear();
    exchange->clear_calls();
    exchange->script("set_leverage", c.answer);
    run_sleeps(1);
    EXPECT_TRUE(has_line(diag_lines(), warning_line(c.warning)));
    EXPECT_EQ(user_lines().at(0), c.user);
    EXPECT_EQ(exchange->count("create_order"), 2u);  // the first pass placed all the same
  }
}

TEST_F(LoopStartTest, LogCallbackFailingInTheLeverageStepCostsOnlyThatStep) {
  // Every leverage answer's user line fails in the callback; the loop must
  // still run its passes and leave as usual.
  grinder->set_log_callback([](const std::string& line) {
    // The first phrase is in the line for an accepted leverage, the second in those for a refusal
    // and a 403, so the callback throws on all three answers below.
    if (line.find("杠杆设置为") != std::string::npos || line.find("设置杠杆") != std::string::npos)
      throw std::runtime_error("log window gone");
  });
  for (const Answer& answer : {reply({{"code", 0}}), reply({{"code", 1}}), fail_status(403)}) {
    diag.clear();
    exchange->clear_calls();
    exchange->script("set_leverage", answer);
    run_sleeps(1);
    const auto lines = diag_lines();
    EXPECT_TRUE(has_line(lines, error_line("[acct] 循环错误：log window gone")));
    // Two orders mean that the pass after the failed step still placed both sides.
    EXPECT_EQ(exchange->count("create_order"), 2u);
    EXPECT_TRUE(has_line(lines, info_line("⏹️ [acct] 双吃策略停止")));
  }
}

}  // namespace
}  // namespace campaign_desk::testing
