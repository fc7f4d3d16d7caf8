/*
 * Turns a session event into display text and keeps nothing between calls. user_log_lines
 * dispatches through std::visit to the UserLogText overload for the event's type, which returns
 * zero or more lines. printed_line covers the one event whose answer is shown whole, for which the
 * visitor returns no lines, so no event has text in both forms. Account names appear only in
 * printed_line; for user-log lines the caller adds them.
 */
#include "engine/event_text.h"

#include <ctime>
#include <type_traits>

#include <fmt/format.h>

#include "common/number_text.h"
#include "engine/quote_math.h"

namespace campaign_desk {
namespace {

using Lines = std::vector<std::string>;

// Gives only the side's character; the formats that use it append 单 themselves, making 买单 or 卖单.
const char* side_word(QuoteSide side) { return side == QuoteSide::buy ? "买" : "卖"; }
const char* side_badge(QuoteSide side) { return side == QuoteSide::buy ? "🔵" : "🔴"; }
const char* mark(bool done) { return done ? "✅" : "❌"; }

std::string local_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t time = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // localtime_r fills the caller's own struct, whereas localtime may share one buffer between
  // threads, and events are reported from several.
  localtime_r(&time, &parts);
  // std::tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 print
  // as 2024-01.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::string seconds_text(std::chrono::milliseconds wait) {
  // Whole seconds print without a decimal: 30000 ms gives "30", 1500 ms gives "1.5".
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000);
  return fmt::format("{:.1f}", static_cast<double>(wait.count()) / 1000.0);
}

// One overload per event; the compiler refuses an event without one.
struct UserLogText {
  Lines operator()(const events::LeverageSet& e) const { return {fmt::format("⚙️ 杠杆设置为 {}x", e.leverage)}; }
  Lines operator()(const events::LeverageNotSet& e) const {
    using Why = events::LeverageNotSet::Why;
    switch (e.why) {
      case Why::answer_refused: return {fmt::format("⚠️ 设置杠杆失败: {}（使用当前杠杆）", e.message)};
      case Why::forbidden: return {"⚠️ 设置杠杆被拒绝 (403) - 使用当前杠杆继续交易"};
      // Leaves the switch for the general line below. That line omits e.message, whose text the
      // worker writes to the diagnostic log instead.
      case Why::failure: break;
    }
    return {"⚠️ 设置杠杆异常: 使用当前杠杆继续交易"};
  }
  Lines operator()(const events::FoundOrdersAdopted& e) const {
    return {fmt::format("🔎 发现 {} 个上次运行留下的订单，已接管为本账户的报价（参考价 ${:.2f}）", e.orders,
                        e.reference_price)};
  }
  Lines operator()(const events::FoundOrdersCancelled& e) const {
    return {fmt::format("🔎 发现 {} 个上次运行留下的订单，不是一买一卖的报价：全部撤销后重新挂单", e.orders)};
  }
  Lines operator()(const events::HeldAtStart& e) const {
    return {fmt::format("📋 启动时账户已有 {} 个挂单、{} 个持仓", e.open_orders, e.positions)};
  }
  Lines operator()(const events::LatencyMeasured& e) const {
    // The probe sets `slow` from 1000 ms up to just under 2000 ms; from 2000 ms it reports
    // GuardOpening instead.
    if (e.slow) return {fmt::format("⚠️ 网络延迟偏高: {:.0f}ms，跳过本轮挂单", e.milliseconds)};
    return {fmt::format("📊 网络延迟: {:.0f}ms (优秀)", e.milliseconds)};
  }
  Lines operator()(const events::NetworkTimeout& e) const {
    return {fmt::format("🔴 网络超时，连续错误: {}", e.consecutive)};
  }
  Lines operator()(const events::GuardOpening& e) const {
    // With this cause the probe passes a latency of 0, because nothing was measured, so the line
    // must not show the figure.
    if (e.cause == events::GuardOpening::Cause::timeouts) return {"🔴 连续超时触发熔断！"};
    return {fmt::format("🔴 网络延迟过高: {:.0f}ms，触发熔断！", e.latency_ms)};
  }
  Lines operator()(const events::DefensiveCancelDone&) const { return {"🛡️ 防御性撤单完成"}; }
  // The 60 is plain text and not a field of the event. It matches kGuardOpenSeconds in the
  // worker's loop, so the two have to change together.
  Lines operator()(const events::GuardPaused&) const { return {"⏸️ 熔断器已激活，暂停 60 秒"}; }
  Lines operator()(const events::GuardClosed&) const { return {"✅ 网络熔断器已恢复，继续交易"}; }
  // Three separate lines, in reading order: cost and margin, then the distance from the mark, then
  // the two prices.
  Lines operator()(const events::PlacementPlanned& e) const {
    return {fmt::format("📊 订单价值: ${:.2f} (双边) | {}x杠杆 | 预计保证金: ${:.2f}", e.order_value, e.leverage,
                        e.required_margin),
            fmt::format("📊 下双边订单 | 市价: ${:.2f} | 目标: {:.1f} bps | 实际: {:.1f} bps", e.mark_price,
                        e.target_bps, e.actual_bps),
            fmt::format("💰 买单: ${:.2f} | 卖单: ${:.2f}", e.bid_price, e.ask_price)};
  }
  Lines operator()(const events::OrderPlaced& e) const {
    return {fmt::format("✅ {}单挂出: ${:.2f}", side_word(e.side), e.price)};
  }
  Lines operator()(const events::OrderRejected& e) const {
    return {fmt::format("❌ {}单失败: {}", side_word(e.side), e.detail)};
  }
  Lines operator()(const events::OrderFailed& e) const {
    Lines lines;
    // A 403 adds a line with the likely cause ahead of the error itself, so one event can give two
    // lines here.
    if (e.forbidden) lines.push_back(fmt::format("❌ {}单被拒绝 (403): 余额不足或权限问题", side_word(e.side)));
    lines.push_back(fmt::format("❌ {}单异常: {}", side_word(e.side), e.error));
    return lines;
  }
  Lines operator()(const events::QuotesPlaced& e) const {
    return {fmt::format("✅ 双边挂单成功 | 第 {} 轮 | 在线 {:.1f} 分钟", e.round, e.uptime_minutes)};
  }
  Lines operator()(const events::QuotesIncomplete& e) const {
    return {fmt::format("⚠️ 双边挂单未完全成功 | 买单: {} | 卖单: {}", mark(e.bid_placed), mark(e.ask_placed))};
  }
  Lines operator()(const events::PlacementFailed& e) const { return {fmt::format("❌ 下单异常: {}", e.error)}; }
  Lines operator()(const events::PostOnlyCrossed& e) const {
    // With neither flag set this would name the sell side. The worker reports the event only when
    // at least one side is missing, so that case does not arise there.
    const char* sides = e.buy && e.sell ? "买单和卖单" : e.buy ? "买单" : "卖单";
    return {fmt::format("⚠️ 只挂单 (alo) 的{}到达时会立即成交，已被交易所拒绝：按现价重新挂单", sides)};
  }
  Lines operator()(const events::PriceDrifted& e) const {
    return {fmt::format("📉 价格变化 {:.1f} bps，重新挂单", e.bps)};
  }
  Lines operator()(const events::SidesRequoted& e) const {
    if (e.buy && e.sell) return {fmt::format("📉 价格变化 {:.1f} bps，先挂新单再撤旧单，重挂买单和卖单", e.bps)};
    // Reached when the flags are not both set; anything but a buy reads as a sell.
    return {fmt::format("📉 价格变化 {:.1f} bps，仅重挂{}", e.bps, e.buy ? "买单" : "卖单")};
  }
  Lines operator()(const events::SideRequoteFallback& e) const {
    using Why = events::SideRequoteFallback::Why;
    // The last branch takes every remaining reason, so a new value of Why would read as a failed
    // cancel until it gets a branch of its own.
    const char* why = e.why == Why::margin          ? "可用保证金不足以先挂新单"
                      : e.why == Why::orders_unclear ? "未能确认买卖各一个挂单"
                                                     : "撤销旧单失败";
    return {fmt::format("⚠️ 价格变化 {:.1f} bps，{}，改为双边撤单后重挂", e.bps, why)};
  }
  Lines operator()(const events::DriftDelay& e) const {
    const std::string threshold = shortest_number_text(e.volatility_threshold);
    // The worker compared unrounded figures, and the drift is rounded only for display: 4.96
    // against a threshold of 5 prints as 5.0 yet belongs to the "smaller" line below.
    if (e.delayed) return {fmt::format("🛡️ 波动较大({:.1f} bps ≥ {} bps)，启用延迟保护", e.bps, threshold)};
    return {fmt::format("⚡ 波动较小({:.1f} bps < {} bps)，立即重挂", e.bps, threshold)};
  }
  // The worker reports this only when the remaining delay is a positive multiple of 60: a delay of
  // 180 seconds gives lines at 120 and 60.
  Lines operator()(const events::WaitingForCalm& e) const {
    return {fmt::format("⏳ 等待市场稳定: {} 秒", e.seconds_left)};
  }
  Lines operator()(const events::PositionFound& e) const {
    // The sign of the quantity carries the direction and is printed too: -0.01 gives "-0.010 BTC
    // (做空)".
    return {fmt::format("⚠️ 检测到持仓：{:.3f} BTC ({})", e.qty, e.qty > 0 ? "做多" : "做空")};
  }
  Lines operator()(const events::Hedging&) const { return {"🔄 正在平仓..."}; }
  Lines operator()(const events::Hedged&) const { return {"✅ 平仓完成，已取消所有挂单"}; }
  Lines operator()(const events::HedgeCheckFailed& e) const { return {"❌ 检查持仓错误：" + e.error}; }
  Lines operator()(const events::QuietPeriodStarted& e) const {
    return {fmt::format("⏸️ 进入静默期：{:.1f} 分钟", e.minutes)};
  }
  Lines operator()(const events::QuietPeriodLeft& e) const {
    // The worker passes the remaining time in minutes: with a cooldown of 600 seconds and 510
    // elapsed, 90 / 60 prints as 1.5.
    return {fmt::format("⏸️ 静默期剩余: {:.1f} 分钟", e.minutes)};
  }
  Lines operator()(const events::QuietPeriodEnded&) const { return {"✅ 静默期结束，恢复挂单"}; }
  Lines operator()(const events::BalanceStop&) const { return {"❌ 余额不足且无挂单，停止脚本", "💡 请充值后重新启动"}; }
  // An empty list still counts as an answer to std::visit; the reading reaches hub receivers as an
  // event but adds no line to the user log.
  Lines operator()(const events::BalanceRead&) const { return {}; }
  Lines operator()(const events::LossLimitStop& e) const {
    return {fmt::format("⛔ 今日（UTC）手续费和平仓亏损 ${:.2f} 已达每日亏损上限 ${:.2f}，停止该账户", e.day_cost_usd,
                        e.limit_usd),
            "💡 检查策略设置后手动重新启动"};
  }
  Lines operator()(const events::CostLimitStop& e) const {
    return {fmt::format("⛔ 最近 24 小时每千分成本 ${:.2f}（成本 ${:.2f}，积分 {:.2f}）已达每千分成本上限 ${:.2f}，停止该账户",
                        e.cost_per_1000_usd, e.cost_usd, e.points, e.limit_usd),
            "💡 检查策略设置后手动重新启动"};
  }
  Lines operator()(const events::FleetLossLimitStop& e) const {
    // The advice line depends on restart_next_day, because only then may the user be told that no
    // manual restart is needed.
    return {fmt::format("⛔ 今日（UTC）全部账户手续费和平仓亏损 ${:.2f} 已达全部账户每日亏损上限 ${:.2f}，停止所有账户", e.day_cost_usd,
                        e.limit_usd),
            e.restart_next_day ? "💡 下一个 UTC 日将自动重新启动（次日自动重启）" : "💡 检查策略设置后手动重新启动"};
  }
  Lines operator()(const events::MakerPointsRead& e) const {
    return {fmt::format("📊 Maker Points: {}", format_points(e.points))};
  }
  Lines operator()(const events::MakerHoursRead& e) const { return {fmt::format("📊 Maker Hours: {:.2f}", e.hours)}; }
  Lines operator()(const events::RefusalsBegan& e) const {
    // The wait is given in whole seconds when the exchange named one, 12.4 printing as 12; without
    // it the text only says that a retry follows after backing off.
    const std::string wait = e.retry_after_seconds
                                 ? fmt::format("按交易所的 Retry-After 暂停 {:.0f} 秒", *e.retry_after_seconds)
                                 : std::string("退避后重试");
    return {fmt::format("⚠️ 交易所正在拒绝请求 (429 Too Many Requests)：超出交易所的请求频率限制，{}；被拒的查询不作数，"
                        "撤单和平仓会重发直到完成",
                        wait)};
  }
  Lines operator()(const events::RefusalsEnded& e) const {
    return {fmt::format("✅ 交易所已恢复接受请求（这段时间被拒 {} 次）", e.refused)};
  }
  // Its text comes from printed_line; a line here would make user_log_lines return the whole
  // answer as well.
  Lines operator()(const events::AnswerReceived&) const { return {}; }
  Lines operator()(const events::LogNote& e) const { return {e.text}; }
  Lines operator()(const events::SignInRenewed& e) const {
    return {"🔑 登录已续期，有效至 " + local_time_text(e.lapses_at)};
  }
  Lines operator()(const events::SignInRenewalFailed& e) const {
    return {fmt::format("❌ 登录续期失败：{}，{} 秒后重试", e.error, seconds_text(e.retry_in))};
  }
  Lines operator()(const events::LeftAfterStop& e) const {
    // When the check itself failed the counts prove nothing, so the failure is shown in their
    // place.
    if (e.failure) return {fmt::format("⚠️ 停止后无法确认交易所上的挂单和持仓：{}，请检查交易所", *e.failure)};
    return {fmt::format("⚠️ 停止后仍有 {} 个挂单、{} 个持仓，请检查交易所", e.open_orders, e.positions)};
  }
};

}  // namespace

std::vector<std::string> user_log_lines(const SessionEvent& event) { return std::visit(UserLogText{}, event); }

std::optional<std::string> printed_line(const std::string& account, const SessionEvent& event) {
  // get_if returns null for any other alternative, which makes this the test of the event's type
  // as well.
  const auto* answer = std::get_if<events::AnswerReceived>(&event);
  if (!answer) return std::nullopt;
  // A leverage answer has no side. The worker fills that field with `buy` regardless, so the kind
  // must be tested before the side is used.
  if (answer->kind == events::AnswerReceived::Kind::leverage)
    return fmt::format("[{}] ⚙️ 设置杠杆响应: {}", account, answer->answer);
  return fmt::format("[{}] {} {}单完整响应: {}", account, side_badge(answer->side), side_word(answer->side),
                     answer->answer);
}

}  // namespace campaign_desk
