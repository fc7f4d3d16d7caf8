// The grinder's steps on the exchange: hedge, open-order check, two-sided
// placement and cancel. Each catches its own failures so the loop goes on.

#include <cmath>
#include <exception>
#include <future>
#include <stdexcept>

#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/reused_threads.h"
#include "engine/grinder_core.h"

namespace campaign_desk::engine_detail {
namespace {

// Stands in for what() when a catch (...) takes an exception that is not a std::exception and so
// carries no text.
constexpr const char* kUnknownFailure = "unknown failure";

}  // namespace

// What tells the buy side from the sell side in a placement.
struct GrinderCore::Side {
  const char* side;   // as the exchange names it
  const char* word;   // "买" or "卖", in front of "单"
  QuoteSide quote_side;
  // Pointers to members, so one set of placement steps serves both sides: this->*side.flag is
  // bid_order_active_ for kBuy and ask_order_active_ for kSell.
  std::atomic<bool> GrinderCore::*flag;
  // Cleared as each try starts and set again only for a refusal, so place_refused_side can tell a
  // refused side from a rejected one.
  std::atomic<bool> GrinderCore::*refused;  // its last try was refused (429)
  std::atomic<double> GrinderCore::*quote_price;  // of its last accepted order
};

const GrinderCore::Side GrinderCore::kBuy{"buy", "买", QuoteSide::buy, &GrinderCore::bid_order_active_,
                                          &GrinderCore::bid_refused_, &GrinderCore::bid_quote_price_};
const GrinderCore::Side GrinderCore::kSell{"sell", "卖", QuoteSide::sell, &GrinderCore::ask_order_active_,
                                           &GrinderCore::ask_refused_, &GrinderCore::ask_quote_price_};

// ---- hedge ------------------------------------------------------------------------

bool GrinderCore::check_position_and_hedge() {
  std::string failure;
  try {
    const std::string market = symbol();
    // A refusal of this query is not repeated: it lands in the handler below, and the call returns
    // false. So false means either flat or unknown, and only true means that a position was
    // closed.
    const Positions positions = api_->get_positions(market);
    if (is_truthy(positions.raw))
      debug("[{}] 持仓查询结果: {}", account_name_, json_to_text(positions.raw));
    else
      debug("[{}] 无持仓", account_name_);
    const std::vector<PositionEntry>& entries = positions.entries();
    if (entries.empty()) return false;
    // Counted once, while positions_at_start_ is unset and the run's first open-orders answer has
    // not been logged; later looks keep the first count.
    if (!reported_what_was_held_ && !positions_at_start_) {
      std::size_t open = 0;
      for (const PositionEntry& position : entries) {
        try {
          if (position.qty_or_zero() != 0) ++open;
        } catch (const std::exception&) {
          ++open;  // a record it cannot read: the step below reports it
        }
      }
      positions_at_start_ = open;
    }

    const PositionEntry& position = entries.front();
    const double qty = position.required_qty();
    // The sign of qty is the direction, above zero long and below zero short, so sizes are taken
    // with std::abs and a short of -0.02 adds 0.02 to hedged_btc_.
    if (std::abs(qty) == 0) return false;
    const char* side_str = qty > 0 ? "做多" : "做空";
    warn("⚠️ [{}] 检测到持仓：{:.3f} BTC ({}) @ ${}", account_name_, qty, side_str,
         plain_text(position.entry_price.value()));
    report(events::PositionFound{qty, plain_text(position.entry_price.value())});

    info("🔄 [{}] 立即平仓以恢复双边平衡...", account_name_);
    report(events::Hedging{});
    // Repeating is sound because a refused request was not carried out, so the position cannot be
    // closed twice by it. Once the repeat time is used up the refusal is thrown, and the hedge
    // ends as a failed check.
    const OrderAnswer close_result = repeat_while_refused([&] { return api_->close_position(market); });
    info("[{}] 平仓响应: {}", account_name_, json_to_text(close_result.raw));
    // Counted as soon as the close has returned, before the cancel, so a cancel that fails does
    // not lose the hedge from the figures.
    ++hedges_;
    hedged_btc_.fetch_add(std::abs(qty));

    info("🔄 [{}] 正在取消所有挂单...", account_name_);
    // A quote still resting could fill and open a new position right after the close, so both
    // sides are cancelled, again through refusals.
    const CancelAnswer cancel_result = repeat_while_refused([&] { return api_->cancel_all_orders(market); });
    info("[{}] 取消订单响应: {}", account_name_, json_to_text(cancel_result.raw));

    // Lowered only after the cancel has returned: if it throws, the flags go on saying that orders
    // may rest. note_quotes comes after all of them because it feeds the two-sided timer from
    // these flags.
    bid_order_active_ = false;
    ask_order_active_ = false;
    has_active_orders_ = false;
    bid_refused_ = false;
    ask_refused_ = false;
    note_quotes();
    // The mark is the one the probe read in this pass; without a probe answer the event carries no
    // price instead of asking the exchange again.
    report(events::Hedged{qty, pass_price_ ? std::optional<double>(pass_price_->mark_or_last()) : std::nullopt});
    info("✅ [{}] 平仓完成，已取消所有挂单", account_name_);
    last_position_close_time_ = clock_->wall_time();

    // Judged after the cancel and before the quiet period: when a limit ends the run, no quiet
    // period is announced. The result is still true, since the hedge was done.
    if (loss_limit_reached()) {
      sleep(2);
      return true;
    }
    const std::int64_t cooldown = settings()->position_close_cooldown;
    if (cooldown > 0) {
      // The setting is in seconds and the report in minutes: a cooldown of 90 is shown as 1.5.
      const double cooldown_minutes = static_cast<double>(cooldown) / 60;
      report(events::QuietPeriodStarted{cooldown_minutes});
      info("⏸️ [{}] 进入静默期：{:.1f} 分钟", account_name_, cooldown_minutes);
    }
    sleep(2);
    return true;
  } catch (const std::exception& e) {
    failure = e.what();
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  report_hedge_failure(failure);
  return false;
}

void GrinderCore::report_hedge_failure(const std::string& error_text) {
  error("❌ [{}] 检查持仓错误：{}", account_name_, error_text);
  error("❌ [{}] 详细错误: {}", account_name_, error_text);
  report(events::HedgeCheckFailed{error_text});
}

bool GrinderCore::loss_limit_reached() {
  // The daily limit is tested first and, when reached, the second test is skipped, so one hedge
  // reports at most one of the two stops.
  if (!daily_loss_reached() && !cost_per_points_reached()) return false;
  stopped_by_limit_ = true;
  return true;
}

bool GrinderCore::daily_loss_reached() {
  const double limit = settings()->max_daily_loss_usd;
  // Zero, a negative number and NaN all fail this test and turn the limit off.
  if (!(limit > 0)) return false;
  // One reading of the clock serves both the day's cost and the recorded stop time, so they belong
  // to the same UTC day even when midnight passes in between.
  const double now = clock_->wall_time();
  const double day_cost = this->day_cost(now).total_usd();
  if (!cost_reaches(day_cost, limit)) return false;
  error("⛔ [{}] 每日亏损上限: ${:.2f} ≥ ${:.2f}，停止", account_name_, day_cost, limit);
  running_ = false;  // lowered before the lines, as at a balance stop: the loop ends and cancels
  daily_limit_stop_time_ = now;
  report(events::LossLimitStop{limit, day_cost});
  return true;
}

bool GrinderCore::cost_per_points_reached() {
  constexpr double kPointsToJudgeFrom = 1000;  // fewer make the ratio too noisy to stop on
  const double limit = settings()->max_cost_per_1000_points;
  if (!(limit > 0)) return false;
  const double now = clock_->wall_time();
  const std::optional<PointsWindow::Earned> earned = points_window_.earned(now);
  if (!earned || earned->points < kPointsToJudgeFrom) return false;
  // Summed from the moment the points are counted from, so cost and points cover the same span.
  // With 6 dollars of cost and 3,000 points earned, the figure judged is 2 dollars per 1,000.
  const double cost = ledger_.totals_since(earned->since).cost_usd;
  const double per_1000 = cost_per_1000_points(cost, earned->points).value_or(0);
  if (!cost_reaches(per_1000, limit)) return false;
  error("⛔ [{}] 每千分成本上限: ${:.2f} ≥ ${:.2f}，停止", account_name_, per_1000, limit);
  // Lowered before the event goes out, so the loop is already told to end if the sink is slow or
  // throws.
  running_ = false;
  report(events::CostLimitStop{limit, per_1000, cost, earned->points});
  return true;
}

void GrinderCore::report_what_is_left() {
  events::LeftAfterStop left;
  try {
    const OpenOrders orders = repeat_while_refused([&] { return api_->get_open_orders(symbol()); });
    // A missing list is not an empty one: without this check an odd answer would pass for "no open
    // orders".
    if (orders.result_missing()) throw AnswerShapeError("open-order list expected: " + json_to_text(orders.raw));
    left.open_orders = orders.orders().size();
    const Positions positions = repeat_while_refused([&] { return api_->get_positions(symbol()); });
    for (const PositionEntry& entry : positions.entries()) {
      // An entry without a quantity is not known to be flat.
      if (!entry.is_record || !entry.qty.present())
        throw AnswerShapeError("position record without qty: " + json_to_text(entry.raw));
      // Compared with zero, not tested for above zero, because a short has a negative quantity.
      if (entry.qty.number() != 0) ++left.positions;
    }
  } catch (const std::exception& e) {
    // Counts gathered before the failure stay in the event: if the position query fails,
    // open_orders still holds what the first query found.
    left.failure = e.what();
  } catch (...) {
    left.failure = kUnknownFailure;
  }
  // The all-clear needs both answers as well as both zeros; a failure alone is enough to report
  // LeftAfterStop.
  if (!left.failure && left.open_orders == 0 && left.positions == 0) {
    info("✅ [{}] 停止后确认：无挂单、无持仓", account_name_);
    return;
  }
  report(events::LeftAfterStop{left});
}

// ---- open orders --------------------------------------------------------------------

bool GrinderCore::check_existing_orders() { return orders_resting().value_or(false); }

std::optional<bool> GrinderCore::orders_resting() {
  const std::optional<OpenOrders> orders = open_orders_answer();
  // Unknown is kept apart from "none" here. check_existing_orders folds the two into false, so a
  // caller that must tell them apart has to use this method.
  if (!orders) return std::nullopt;
  return !orders->orders().empty();
}

std::optional<OpenOrders> GrinderCore::open_orders_answer() {
  std::string failure;
  try {
    OpenOrders orders = api_->get_open_orders(symbol());
    // The list is read inside the try, so an answer that cannot give one ends in the warning below
    // like a failed request.
    if (const std::size_t count = orders.orders().size(); count > 0)
      info("[{}] 检测到 {} 个未完成订单", account_name_, count);
    return orders;
  } catch (const std::exception& e) {
    failure = e.what();
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  warn("[{}] 检查订单失败: {}", account_name_, failure);
  return std::nullopt;
}

// ---- placement --------------------------------------------------------------------------

bool GrinderCore::place_dual_orders() {
  std::string failure;
  try {
    // The pass's probe read the price a moment ago; asked again only
    // outside a pass.
    const SymbolPrice price = pass_price_ ? *pass_price_ : api_->get_symbol_price(symbol());
    const double mark_price = price.mark_or_last();
    // Zero stands for no usable price. It ends the placement before anything is sent and without a
    // PlacementFailed event.
    if (mark_price == 0) {
      error("无法获取市价");
      return false;
    }
    // Stored before the orders go out: place_refused_side works out its prices from this mark, so
    // a side placed later matches the one already resting.
    current_mark_price_ = mark_price;

    const double bps_target = settings()->bps_target;
    const DualPrices prices = campaign_desk::calculate_dual_prices(mark_price, bps_target);
    const std::string size_text = order_size();
    const auto size = parse_decimal(size_text);
    if (!size) throw std::runtime_error(fmt::format("order_size is not a number: {}", size_text));
    const int leverage = settings()->leverage;
    // Times two because both sides are quoted: 0.01 at a mark of 60,000 gives an order value of
    // 1,200, and at leverage 10 a required margin of 120.
    const double order_value = *size * mark_price * 2;
    const double required_margin = order_value / leverage;
    info("📊 [{}] 下双边订单 | 市价: ${:.2f} | {:.1f} bps | {}x", account_name_, mark_price, prices.actual_bps, leverage);
    report(events::PlacementPlanned{mark_price, order_value, leverage, required_margin, bps_target, prices.actual_bps,
                                    prices.bid_price, prices.ask_price});

    run_both_sides(prices.bid_price, prices.ask_price);

    // place_side returns nothing and never throws, so the flags are how its outcome comes back.
    // They are final here because run_both_sides waits for both sides.
    const bool bid_ok = bid_order_active_;
    const bool ask_ok = ask_order_active_;
    if (bid_ok && ask_ok) {
      has_active_orders_ = true;
      post_only_unconfirmed_ = settings()->post_only;
      // Plus one because total_cycles_ has not been raised for this placement yet.
      report(events::QuotesPlaced{total_cycles_.load() + 1, uptime_minutes_.load()});
      return true;
    }
    // A side that was accepted stays resting with its flag up; nothing is cancelled here. If the
    // other side was refused, place_refused_side can complete the pair.
    report(events::QuotesIncomplete{bid_ok, ask_ok});
    return false;
  } catch (const std::exception& e) {
    failure = e.what();
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  error("[{}] 下双边订单错误：{}", account_name_, failure);
  report(events::PlacementFailed{failure});
  return false;
}

void GrinderCore::run_both_sides(double bid_price, double ask_price) {
  // Both requests in flight at once: the placement takes as long as the
  // slower one. Buy starts first and is waited for first.
  if (const auto side_by_side = side_by_side_.load()) {
    (*side_by_side)([this, bid_price] { place_side(kBuy, bid_price); },
                    [this, ask_price] { place_side(kSell, ask_price); });
    return;
  }
  ReusedThreads& threads = ReusedThreads::shared();
  std::future<void> buy = threads.run([this, bid_price] { place_side(kBuy, bid_price); });
  std::future<void> sell;
  try {
    sell = threads.run([this, ask_price] { place_side(kSell, ask_price); });
  } catch (...) {
    // The buy request may already be on its way and its task uses this object, so it is waited for
    // before the failure to start the sell side travels on.
    buy.wait();
    throw;
  }
  buy.wait();
  sell.wait();
}

bool GrinderCore::place_refused_side(std::int64_t& cycle_count) {
  // A side counts as missing only if it was refused, is not resting and the other side is resting.
  // The two cases exclude each other, and when both sides were refused neither holds and the call
  // returns false.
  const bool bid_missing = bid_refused_ && !bid_order_active_ && ask_order_active_;
  const bool ask_missing = ask_refused_ && !ask_order_active_ && bid_order_active_;
  if (!bid_missing && !ask_missing) return false;
  if (!running_) return true;  // stopped while this pass waited: nothing new goes out
  // At the prices of the placement, around its reference: the drift test
  // of a later pass moves both sides if the market has gone on.
  const DualPrices prices = calculate_dual_prices(current_mark_price_);
  if (bid_missing)
    place_side(kBuy, prices.bid_price);
  else
    place_side(kSell, prices.ask_price);
  if (bid_order_active_ && ask_order_active_) {
    has_active_orders_ = true;
    post_only_unconfirmed_ = settings()->post_only;
    report(events::QuotesPlaced{total_cycles_.load() + 1, uptime_minutes_.load()});
    ++total_cycles_;
    ++cycle_count;
    info("✅ [{}] 第 {} 轮挂单成功", account_name_, cycle_count);
  }
  // Slept whether or not the side went in; true tells the caller that the pass has been used up.
  pass_sleep(2);
  return true;
}

void GrinderCore::place_side(const Side& side, double price) noexcept {
  try {
    std::string failure;
    bool forbidden = false;
    try {
      // Cleared before the request, so a refusal from an earlier try cannot make this one look
      // refused.
      this->*side.refused = false;
      place_side_steps(side, price);
      return;
    } catch (const std::exception& e) {
      failure = e.what();
      forbidden = is_forbidden(e);
      if (note_failure(e)) this->*side.refused = true;
    } catch (...) {
      failure = kUnknownFailure;
    }
    report_side_failure(side, failure, forbidden);
  } catch (...) {
    // Reporting itself failed (the log callback threw): the side counts as
    // not placed, and the thread must not end by an exception.
    this->*side.flag = false;
  }
}

void GrinderCore::place_side_steps(const Side& side, double price) {
  OrderRequest order;
  order.symbol = symbol();
  order.side = side.side;
  order.order_type = "limit";
  order.qty = order_size();
  // The exchange gets text with two decimals: 60123.456 is sent as "60123.46".
  order.price = fmt::format("{:.2f}", price);
  // Post-only quotes are refused by the exchange when they would fill on
  // arrival instead of filling as a taker; the next pass looks for them.
  order.time_in_force = settings()->post_only ? "alo" : "gtc";
  order.reduce_only = false;
  order.unwanted_after = stop_token();  // a stop while it waits for its turn keeps it unsent
  // Sent before the lock is taken, so the two sides wait for the exchange together and only their
  // reporting is in turn.
  const OrderAnswer response = api_->create_order(order);
  std::lock_guard lines(side_lines_mutex_);
  const std::string response_text = json_to_text(response.raw);
  report(events::AnswerReceived{events::AnswerReceived::Kind::order, side.quote_side, response_text});
  if (response.accepted()) {
    this->*side.flag = true;
    this->*side.quote_price = price;
    last_placement_time_ = clock_->wall_time();
    report(events::OrderPlaced{side.quote_side, price});
    info("✅ [{}] {}单挂出: ${:.2f}", account_name_, side.word, price);
    return;
  }
  // An answer that is not accepted was still an answer, so the refused flag stays down and
  // place_refused_side leaves this side alone.
  const std::string error_detail = response.message_or(response_text);
  error("❌ [{}] {}单失败: {}", account_name_, side.word, error_detail);
  error("❌ [{}] 完整响应: {}", account_name_, response_text);
  this->*side.flag = false;
  report(events::OrderRejected{side.quote_side, error_detail});
}

void GrinderCore::report_side_failure(const Side& side, const std::string& error_text, bool forbidden) {
  // Lowered first, before the lock and the reporting, so the side already counts as not placed if
  // a log callback throws.
  this->*side.flag = false;
  std::lock_guard lines(side_lines_mutex_);
  if (forbidden) {
    error("❌ [{}] {}单 403 Forbidden: 可能是余额不足", account_name_, side.word);
  } else {
    error("❌ [{}] {}单异常: {}", account_name_, side.word, error_text);
  }
  report(events::OrderFailed{side.quote_side, error_text, forbidden});
}

// ---- cancel ------------------------------------------------------------------------------

void GrinderCore::cancel_all_orders() {
  std::string failure;
  try {
    repeat_while_refused([&] { return api_->cancel_all_orders(symbol()); });
    // Reached only when the exchange has answered the cancel. After a failure the flags keep their
    // values, since the orders may still rest.
    bid_order_active_ = false;
    ask_order_active_ = false;
    has_active_orders_ = false;
    bid_refused_ = false;
    ask_refused_ = false;
    note_quotes();
    return;
  } catch (const std::exception& e) {
    // Not handed to note_failure: repeat_while_refused has already noted each refusal before
    // throwing the last one.
    failure = e.what();
  } catch (...) {
    failure = kUnknownFailure;
  }
  error("取消订单错误：{}", failure);
}

}  // namespace campaign_desk::engine_detail
