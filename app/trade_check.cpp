/*
 * Tries out trading with one small buy order: it reads the account's state, places the order,
 * finds it, cancels it and reads again until it no longer shows. The exchange's answer to the
 * placement need not give an id, so the order is recognised as an entry that was not listed
 * before. State carries the baselines, the ids found and the outcome from step to step, and each
 * step ends in finish_step(), which reports in a fixed order. Once the request may have gone out,
 * the final confirmation is attempted however the steps between ended. The text that names a
 * possibly remaining order has its own mutex, so another thread can read it during a run.
 */
#include "app/trade_check.h"

#include <cmath>
#include <optional>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/text.h"
#include "engine/quote_math.h"
#include "exchange/request_errors.h"

namespace campaign_desk::app {
namespace {

using Verdict = StepReport::Verdict;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using RoundTrip = std::chrono::duration<double, std::milli>;

// Zero-based index into kTitles and outcome.steps, in the order of reporting; finish_step() relies
// on that order to fill gaps. Reported numbers are one higher: kPlace is 4 here and shown as step
// 5.
enum Step { kPrice, kBalance, kPositions, kOrdersBefore, kPlace, kFind, kCancel, kConfirm, kFields };

constexpr const char* kTitles[TradeCheck::kStepCount] = {
    "标记价格", "余额", "持仓", "下单前的挂单", "下单（post-only 买单）", "在挂单中找到订单", "撤单", "确认已撤销",
    "答复字段"};

// Prices of the same order as two answers write them.
constexpr double kPriceTolerance = 0.005;

// One figure per request, so a step that polled shows several: "12.3 ms, 8.0 ms". Empty when the
// step made no request.
std::string ms_text(const std::vector<RoundTrip>& times) {
  std::string text;
  for (const auto& time : times) text += fmt::format("{}{:.1f} ms", text.empty() ? "" : ", ", time.count());
  return text;
}

// An answer as a failed step shows it: a long one (a list of orders) cut short.
std::string answer_excerpt(const Json& answer) {
  constexpr std::size_t kLength = 300;
  std::string text = json_to_text(answer);
  if (text.size() > kLength) text = text.substr(0, kLength) + "...";
  return text;
}

// How the exchange took the order.
enum class Placement { accepted, refused, unknown };

// What one read of the open orders showed of the check's order.
struct Sighting {
  bool read = false;         // the read succeeded and its result could be searched
  std::vector<Json> ours;    // entries that are the check's order
  std::string failure;       // why the read failed
};

}  // namespace

// The callbacks, the text shared with other threads and the working data of a run. Apart from the
// mutex-guarded text, the members have no lock and belong to the thread that calls run().
struct TradeCheck::State {
  // Held by reference: the client must outlive the check.
  ExchangeClient& client;
  OrderCancels cancels;
  TradeCheckSettings settings;
  Reporter report;
  std::function<void(milliseconds)> pause = [](milliseconds time) { std::this_thread::sleep_for(time); };
  std::function<bool()> stop_requested = [] { return false; };
  std::function<std::string(std::string)> scrub = [](std::string text) { return text; };

  // Guards `outstanding` alone.
  mutable std::mutex outstanding_mutex;
  // Empty when no order of the check is known to be possibly open; otherwise a full sentence ready
  // to print.
  std::string outstanding;

  // One run.
  TradeCheckOutcome outcome;
  // The first step not yet reported; those below it have been handed to `report`.
  int next_step = 0;
  std::set<std::string> ids_before;  // the dumped JSON of each id
  double mark = 0;
  double price = 0;
  std::string price_text;
  double position_before = 0;
  // Stays unknown unless an answer settles it, and unknown is handled as if the order may exist.
  Placement placement = Placement::unknown;
  // Grows during a run and never shrinks, so it also holds ids that have since vanished from the
  // open orders.
  std::vector<Json> our_ids;

  State(ExchangeClient& client, OrderCancels cancels, TradeCheckSettings settings, Reporter report)
      : client(client), cancels(std::move(cancels)), settings(std::move(settings)), report(std::move(report)) {}

  // Needs outcome.steps at its full size, which run() sets up first. Round trips are recorded
  // through it before the step has a report.
  TradeCheckStep& step(int index) { return outcome.steps[index]; }

  // Reports the step and every step before it not yet reported, as skipped.
  void finish_step(int index, Verdict verdict, std::string detail, std::string answer = {},
                   FailureCause cause = FailureCause::none) {
    while (next_step < index) finish_step(next_step, Verdict::skipped, "跳过");
    // The gaps are filled by now: if the price read (0) fails, the next call is for kFields (8),
    // and steps 1 to 7 are reported as skipped first.
    StepReport& shown = step(index).report;
    shown.number = index + 1;
    shown.title = kTitles[index];
    shown.verdict = verdict;
    // Both texts can carry words from the exchange or from an exception, so they pass the scrubber
    // before they are stored or reported.
    shown.detail = scrub(std::move(detail));
    shown.answer = scrub(std::move(answer));
    shown.cause = cause;
    // Advanced before the callback, so that a step counts as reported even if `report` throws.
    next_step = index + 1;
    report(shown);
  }
  // Only an HttpStatusError brings a response body to show. Without an answer text, as after a
  // lost connection, no cause is claimed.
  void fail_step(int index, const std::string& what, const std::exception& error) {
    std::string answer;
    if (const auto* status = dynamic_cast<const HttpStatusError*>(&error))
      answer = exchange_answer_text(status->status(), status->response_body());
    finish_step(index, Verdict::failed, fmt::format("{}: {}", what, error.what()), answer,
                answer.empty() ? FailureCause::none : FailureCause::request_refused);
  }

  template <typename Call>
  auto timed(int index, Call&& call) -> decltype(call()) {
    // The duration is stored for a call that throws as well, so failed requests show in the step's
    // times and in the request count of check_fields(). The exception goes on to the caller, which
    // decides what it means.
    const auto start = Clock::now();
    const auto record = [&] {
      step(index).round_trips.push_back(RoundTrip(Clock::now() - start));
    };
    try {
      auto answer = call();
      record();
      return answer;
    } catch (...) {
      record();
      throw;
    }
  }

  // Polling repeats the same read, so a problem already known is not added again; the order of
  // first appearance is kept.
  void note_problems(const std::vector<FieldProblem>& problems) {
    for (const auto& problem : problems) {
      bool seen = false;
      for (const auto& known : outcome.field_problems) seen = seen || known == problem;
      if (!seen) outcome.field_problems.push_back(problem);
    }
  }

  // The answer's field problems, noted; true when there are none.
  template <typename Answer>
  bool fields_ok(const Answer& answer) {
    // Noting happens even where the caller ignores the result, as look() and check_position() do:
    // the problems then surface in the last step instead of ending the current one.
    const auto problems = field_problems(answer);
    note_problems(problems);
    return problems.empty();
  }

  // A step's detail for an answer without the fields the engine reads.
  template <typename Answer>
  static std::string lacking(const Answer& answer, const char* consequence) {
    // Lists the problems of this answer alone, not the ones collected over the run.
    return fmt::format("答复缺少引擎读取的字段，{}\n{}", consequence, field_problems_text(field_problems(answer)));
  }

  // Asked before each of the four first reads and before the order, and not after it: a stop must
  // not keep a sent order from being found and cancelled. The step is marked failed, not skipped,
  // so the report shows where the run ended.
  bool stopping(int index) {
    if (!stop_requested()) return false;
    outcome.stopped = true;
    finish_step(index, Verdict::failed, "⏹️ 收到停止信号，未下单");
    return true;
  }

  // The scrubber runs while the mutex is held, so it must not call outstanding_text(), which takes
  // the same mutex.
  void set_outstanding(std::string text) {
    std::lock_guard lock(outstanding_mutex);
    outstanding = scrub(std::move(text));
  }

  // Needs price_text, so it is of use only after place() has set the price.
  std::string order_text() const {
    return fmt::format("买单 {} {} @ {}", settings.qty, settings.symbol, price_text);
  }

  // ---- before the order: each returns false when the check must not go on

  // One read before the order: its answer when it came and holds every field
  // the engine reads; otherwise the step is failed (`failure` names the read,
  // `lacking_consequence` what a lacking answer means) and nothing comes back.
  template <typename Call>
  auto read_step(int index, const char* failure, const char* lacking_consequence, Call&& call)
      -> std::optional<decltype(call())> {
    // The stop is checked before the request, so a stopped run sends no further read.
    if (stopping(index)) return std::nullopt;
    decltype(call()) answer;
    try {
      answer = timed(index, call);
    } catch (const std::exception& error) {
      fail_step(index, failure, error);
      return std::nullopt;
    }
    // An answer that came but lacks fields fails the step as well: later steps would otherwise
    // compare against incomplete baselines.
    if (!fields_ok(answer)) {
      finish_step(index, Verdict::failed, lacking(answer, lacking_consequence), answer_excerpt(answer.raw));
      return std::nullopt;
    }
    return answer;
  }

  bool read_price() {
    const std::optional<SymbolPrice> read = read_step(kPrice, "无法读取价格", "未下单", [&] { return client.get_symbol_price(settings.symbol); });
    if (!read) return false;
    const SymbolPrice& answer = *read;
    // The last price stands in when the mark is not positive, and the step's detail then says so.
    // The order price is derived from this value.
    const double from_mark = answer.mark();
    mark = from_mark > 0 ? from_mark : answer.last_price.number_or(0);
    finish_step(kPrice, Verdict::passed,
                fmt::format("{} {:.2f}{}（往返 {}）", settings.symbol, mark, from_mark > 0 ? "" : "（没有 mark_price，用 last_price）",
                            ms_text(step(kPrice).round_trips)));
    return true;
  }

  // The balance is shown but not compared with the cost of the order; the step is about whether it
  // can be read.
  bool read_balance() {
    const std::optional<Balance> read = read_step(kBalance, "无法读取余额", "未下单", [&] { return client.get_balance(); });
    if (!read) return false;
    const Balance& answer = *read;
    finish_step(kBalance, Verdict::passed,
                fmt::format("cross_available {}（往返 {}）", json_to_text(answer.cross_available.value()),
                            ms_text(step(kBalance).round_trips)));
    return true;
  }

  // The summed quantity of the positions answer (0 when there are none).
  static double position_qty(const Positions& answer) {
    double qty = 0;
    for (const PositionEntry& entry : answer.entries()) qty += entry.qty_or_zero();
    return qty;
  }

  bool read_positions() {
    const std::optional<Positions> read = read_step(kPositions, "无法读取持仓", "未下单", [&] { return client.get_positions(settings.symbol); });
    if (!read) return false;
    const Positions& answer = *read;
    // The baseline that check_position() compares with after the cancel, so it must be taken
    // before the order.
    position_before = position_qty(answer);
    const std::size_t held_count = answer.entries().size();
    const std::string held = held_count > 0
                                 ? fmt::format("{} 个持仓，数量 {}", held_count, plain_text(Json(position_before)))
                                 : "无持仓";
    finish_step(kPositions, Verdict::passed, fmt::format("{}（往返 {}）", held, ms_text(step(kPositions).round_trips)));
    return true;
  }

  bool read_orders_before() {
    // Without every id the check could not tell its order from the account's.
    const std::optional<OpenOrders> read = read_step(kOrdersBefore, "无法读取挂单", "无法区分已有的挂单，未下单",
                                                     [&] { return client.get_open_orders(settings.symbol); });
    if (!read) return false;
    const OpenOrders& answer = *read;
    // The dumped form keeps types apart: the number 12 and the string "12" are different ids.
    // is_ours() must look ids up in the same form.
    for (const OpenOrderEntry& entry : answer.orders()) ids_before.insert(entry.id.value().dump());
    finish_step(kOrdersBefore, Verdict::passed,
                fmt::format("{} 个已有挂单{}（往返 {}）", ids_before.size(), ids_before.empty() ? "" : "，不会改动",
                            ms_text(step(kOrdersBefore).round_trips)));
    return true;
  }

  // ---- the order

  void place() {
    // The last point at which a stop prevents the order.
    if (stopping(kPlace)) return;
    // With a mark of 61234.56 and below_mark 0.05 the product is 58172.832, sent as "58172.83".
    price_text = fmt::format("{:.2f}", mark * (1 - settings.below_mark));
    // Read back from the rounded text, so is_ours() compares with the price the exchange was given
    // and not with the unrounded product.
    price = std::stod(price_text);
    OrderRequest order;
    order.symbol = settings.symbol;
    order.side = "buy";
    order.order_type = "limit";
    order.qty = settings.qty;
    order.price = price_text;
    order.time_in_force = "alo";
    order.reduce_only = false;
    // Before the request: a process ended while it is under way must still name the order.
    set_outstanding(fmt::format("🚨 交易预检的{}可能仍在交易所（id 未知），请在交易所撤销", order_text()));
    // Set before the request as well: if create_order() throws, run() must still search, cancel
    // and confirm, because the order may have arrived.
    outcome.order_sent = true;
    OrderAnswer answer;
    try {
      answer = timed(kPlace, [&] { return client.create_order(order); });
    } catch (const HttpStatusError& error) {
      // A 4xx took nothing; a 5xx may come from a gateway after the order went through.
      placement = error.status() < 500 ? Placement::refused : Placement::unknown;
      fail_step(kPlace, placement == Placement::refused ? "交易所拒绝了订单" : "下单的答复是错误", error);
      return;
    } catch (const std::exception& error) {
      // No answer says nothing about the order: it may have been taken before the connection
      // failed. find() therefore still looks for it.
      placement = Placement::unknown;
      fail_step(kPlace, "下单没有得到答复，订单可能已挂出", error);
      return;
    }
    const std::string shown = answer_excerpt(answer.raw);
    // Without the needed fields, acceptance cannot be judged, so the placement stays unknown and
    // the search goes on.
    if (!fields_ok(answer)) {
      placement = Placement::unknown;
      finish_step(kPlace, Verdict::failed, lacking(answer, "无法判断订单是否被接受"), shown);
      return;
    }
    const std::string message = answer.message_or("");
    // A refusal inside an answer that arrived normally. find() and cancel() are then skipped, but
    // confirm() still reads the open orders.
    if (!answer.accepted()) {
      placement = Placement::refused;
      finish_step(kPlace, Verdict::failed,
                  fmt::format("交易所拒绝了{}: code {}{}", order_text(), json_to_text(answer.code.value()),
                              message.empty() ? "" : "，" + message),
                  shown, FailureCause::request_refused);
      return;
    }
    placement = Placement::accepted;
    finish_step(kPlace, Verdict::passed,
                fmt::format("{}（标记价格下方 {}%），code 0{}（往返 {}）", order_text(),
                            fmt::format("{:g}", settings.below_mark * 100), message.empty() ? "" : "，" + message,
                            ms_text(step(kPlace).round_trips)));
  }

  // An entry of the open orders that is the check's order: not there before,
  // and a buy of this symbol at its price (as far as the entry tells).
  bool is_ours(const OpenOrderEntry& entry) const {
    const Json& id = entry.id.value();
    // An entry without an id could not be cancelled by id, and a listed id belongs to the
    // account's earlier orders.
    if (id.is_null() || ids_before.count(id.dump()) != 0) return false;
    // This and the following tests exclude an entry only when it contradicts the order; a missing
    // side, symbol or price leaves it a candidate.
    if (const auto side = entry.side_text(); side && ascii_lower(*side) != "buy") return false;
    if (const Json& symbol = entry.symbol.value(); symbol.is_string() && symbol.get<std::string>() != settings.symbol)
      return false;
    if (entry.price.truthy()) {
      try {
        // For an order at 58172.83, an entry at 58172.830 matches, while one at 58172.84 is 0.01
        // away and does not.
        if (std::fabs(entry.price.number() - price) > kPriceTolerance) return false;
      } catch (const std::exception&) {  // a price the entry does not tell
      }
    }
    return true;
  }

  Sighting look(int index) {
    Sighting sighting;
    try {
      const OpenOrders answer = timed(index, [&] { return client.get_open_orders(settings.symbol); });
      // The result is not used: an entry with a lesser field problem must not hide the check's
      // order.
      fields_ok(answer);
      // A missing list must not pass for an empty one, or confirm() would take it as proof that
      // the order is gone.
      if (answer.result_missing() || !answer.shape_ok()) {
        sighting.failure = "挂单答复没有 result 数组";
        return sighting;
      }
      sighting.read = true;
      for (const OpenOrderEntry& entry : answer.orders())
        if (is_ours(entry)) sighting.ours.push_back(entry.id.value());
    } catch (const std::exception& error) {
      sighting.failure = error.what();
    }
    return sighting;
  }

  // Once an id is known, the outstanding text names it. While none is known, the text set by
  // place(), with the id unknown, stays in force.
  void remember_ids(const std::vector<Json>& ids) {
    for (const auto& id : ids) {
      bool known = false;
      for (const auto& held : our_ids) known = known || held == id;
      if (!known) our_ids.push_back(id);
    }
    if (!our_ids.empty())
      set_outstanding(fmt::format("🚨 交易预检的{}可能仍在交易所: id {}，请在交易所撤销", order_text(), ids_text(our_ids)));
  }

  static std::string ids_text(const std::vector<Json>& ids) {
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ", ") + json_to_text(id);
    return text;
  }

  void find() {
    if (placement == Placement::refused) {
      finish_step(kFind, Verdict::skipped, "订单被拒绝，无需查找");
      return;
    }
    std::string failure;
    // Polls because an order may take a moment to show. The pause comes between reads, not before
    // the first, and the first read with a match ends the search.
    for (int poll = 0; poll < settings.find_polls; ++poll) {
      if (poll > 0) pause(settings.poll_interval);
      const Sighting sighting = look(kFind);
      if (!sighting.read) {
        failure = sighting.failure;
        continue;
      }
      // A later good read outweighs an earlier failure, so `failure` is left set only if the last
      // read failed. That chooses between "could not read" and "not listed" below.
      failure.clear();
      if (!sighting.ours.empty()) {
        // More than one entry can match; all of them are remembered and later cancelled.
        remember_ids(sighting.ours);
        finish_step(kFind, Verdict::passed,
                    fmt::format("订单 id {}（第 {} 次查询，往返 {}）", ids_text(our_ids), poll + 1,
                                ms_text(step(kFind).round_trips)));
        return;
      }
    }
    if (!failure.empty())
      finish_step(kFind, Verdict::failed, fmt::format("无法读取挂单（查询 {} 次）: {}", settings.find_polls, failure));
    else
      finish_step(kFind, Verdict::failed,
                  fmt::format("查询 {} 次，挂单中没有{}", settings.find_polls,
                              placement == Placement::accepted ? "已被接受的订单" : "这个订单"));
  }

  void cancel() {
    // An unknown id does not end the matter: confirm() reads again and may still find the order.
    if (our_ids.empty()) {
      finish_step(kCancel, Verdict::skipped, placement == Placement::refused ? "订单被拒绝，无需撤单" : "没有找到订单 id");
      return;
    }
    std::string failures;
    // One request per id, each with its own try, so that one failure does not keep the other ids
    // from being cancelled.
    for (const auto& id : our_ids) {
      try {
        const CancelAnswer answer = parse_cancel_answer(timed(kCancel, [&] { return cancels.cancel_one(id); }));
        // A cancel the exchange refuses in its answer body.
        if (answer.code.is_number() && !answer.accepted()) {
          const std::string message = answer.message_or("");
          failures += fmt::format("{}id {}: code {}{}", failures.empty() ? "" : "\n", json_to_text(id),
                                  json_to_text(answer.code.value()), message.empty() ? "" : "，" + message);
        }
      } catch (const std::exception& error) {
        failures += fmt::format("{}id {}: {}", failures.empty() ? "" : "\n", json_to_text(id), error.what());
      }
    }
    if (failures.empty())
      finish_step(kCancel, Verdict::passed,
                  fmt::format("已按 id 撤销 {}（往返 {}）", ids_text(our_ids), ms_text(step(kCancel).round_trips)));
    else
      finish_step(kCancel, Verdict::failed, "撤单失败: " + failures);
  }

  // Reads the open orders until none of the check's orders shows (true) or
  // the reads run out; the ids still seen are remembered.
  bool gone_after_polls(std::string& failure) {
    for (int poll = 0; poll < settings.confirm_polls; ++poll) {
      if (poll > 0) pause(settings.poll_interval);
      const Sighting sighting = look(kConfirm);
      if (!sighting.read) {
        failure = sighting.failure;
        continue;
      }
      failure.clear();
      // An order that find() missed can turn up here; remembering its id makes it available to the
      // batch cancel.
      remember_ids(sighting.ours);
      // Takes one successful read that shows none of the check's orders. If every read fails, the
      // result is false: not known to be gone.
      if (sighting.ours.empty()) return true;
    }
    return false;
  }

  template <typename Call>
  void try_cancel(const char* what, Call&& call, std::vector<std::string>& steps_taken) {
    try {
      // The answer is not examined: `what` records that the request was made, and the poll that
      // follows decides whether it helped. An exception is noted as text, so the next fallback can
      // still run.
      timed(kConfirm, call);
      steps_taken.push_back(what);
    } catch (const std::exception& error) {
      steps_taken.push_back(fmt::format("{}失败（{}）", what, error.what()));
    }
  }

  void confirm() {
    std::string failure;
    std::vector<std::string> fallbacks;
    // The fallbacks go from narrow to broad: first the check's own ids, then all orders of the
    // symbol. Each is followed by fresh polls, and none is tried once the order is gone.
    bool gone = gone_after_polls(failure);
    if (!gone && !our_ids.empty()) {
      // The batch cancel, with the check's own ids only.
      try_cancel("批量撤单", [&] { return cancels.cancel_batch(Json(our_ids)); }, fallbacks);
      gone = gone_after_polls(failure);
    }
    // The condition protects the account's earlier orders: with even one id in ids_before,
    // cancelling everything is ruled out. This is also the one fallback that works when no id is
    // known.
    if (!gone && ids_before.empty()) {
      // Every open order came after the check began: cancelling them all
      // touches nothing the account already had.
      try_cancel("全部撤单", [&] { return client.cancel_all_orders(settings.symbol); }, fallbacks);
      gone = gone_after_polls(failure);
    }
    const std::string ladder = fallbacks.empty() ? "" : "（" + join(fallbacks, "，") + "）";
    // Needed even when the order is gone, since a filled order leaves the list just as a cancelled
    // one does.
    const Verdict position = check_position();
    const std::string position_line = outcome.position_change.empty() ? "" : "\n" + outcome.position_change;
    if (gone) {
      // Cleared only after a read has shown the order gone, so an immediate exit before this point
      // still names it.
      set_outstanding("");
      finish_step(kConfirm, position,
                  fmt::format("挂单中没有本次的订单{}{}（往返 {}）{}", ladder,
                              ids_before.empty() ? "" : fmt::format("，已有的 {} 个挂单未动", ids_before.size()),
                              ms_text(step(kConfirm).round_trips), position_line));
    } else {
      outcome.remaining.clear();
      for (const auto& id : our_ids) outcome.remaining.push_back(json_to_text(id));
      // Keeps the list non-empty when no id is known: run() takes a non-empty list as an order
      // left behind.
      if (outcome.remaining.empty()) outcome.remaining.push_back("id 未知");
      finish_step(kConfirm, Verdict::failed,
                  fmt::format("🚨 无法确认订单已撤销: {} {}{}{}{}", order_text(),
                              our_ids.empty() ? "id 未知" : "id " + ids_text(our_ids), ladder,
                              failure.empty() ? "" : "\n最后一次查询失败: " + failure, position_line));
    }
  }

  // A fill would leave a position behind: compared with the one before.
  Verdict check_position() {
    try {
      const Positions answer = timed(kConfirm, [&] { return client.get_positions(settings.symbol); });
      fields_ok(answer);
      const double now = position_qty(answer);
      // The quantities are sums of doubles, so a tiny difference is not taken for a fill.
      if (std::fabs(now - position_before) <= 1e-12) return Verdict::passed;
      // The leading sign matters: run() looks for it in position_change to choose the left_behind
      // verdict. The failed read below starts with another sign, and so does not by itself lead to
      // that verdict.
      outcome.position_change = scrub(fmt::format("🚨 持仓有变化: 之前 {}，现在 {}；订单可能已成交，请检查交易所",
                                                  plain_text(Json(position_before)), plain_text(Json(now))));
      return Verdict::failed;
    } catch (const std::exception& error) {
      outcome.position_change = scrub(fmt::format("⚠️ 撤单后无法读取持仓（{}），请检查交易所", error.what()));
      return Verdict::warning;
    }
  }

  void check_fields() {
    // Counts the requests of all steps by their recorded round trips.
    const int answers = static_cast<int>([&] {
      std::size_t count = 0;
      for (const auto& held : outcome.steps) count += held.round_trips.size();
      return count;
    }());
    if (outcome.field_problems.empty())
      finish_step(kFields, Verdict::passed, fmt::format("引擎读取的字段都在（{} 个请求）", answers));
    else
      finish_step(kFields, Verdict::failed,
                  fmt::format("引擎读取的字段有 {} 处问题\n{}", outcome.field_problems.size(),
                              field_problems_text(outcome.field_problems)));
  }

  void run() {
    // Start afresh, so that nothing of an earlier run reaches this one's outcome. The steps must
    // exist before the first request records its time.
    outcome = TradeCheckOutcome{};
    outcome.steps.resize(TradeCheck::kStepCount);
    next_step = 0;
    ids_before.clear();
    our_ids.clear();
    placement = Placement::unknown;
    try {
      // Evaluated left to right and ended by the first false. place() needs the mark, and the
      // later comparisons need both baselines, so all four reads must succeed before it.
      if (read_price() && read_balance() && read_positions() && read_orders_before()) {
        place();
        // Still false if a stop came just before the order; then there is nothing to find or
        // cancel.
        if (outcome.order_sent) {
          find();
          cancel();
        }
      }
    } catch (const std::exception& error) {  // a step's own failure beyond the request (a broken answer)
      // Stops short of kConfirm, which confirm() reports itself below when an order was sent.
      if (next_step < kConfirm) finish_step(next_step, Verdict::failed, error.what());
    }
    // Outside the first try, so an exception in find() or cancel() does not bypass the
    // confirmation.
    if (outcome.order_sent) {
      try {
        confirm();
      } catch (const std::exception& error) {
        // With `remaining` filled, a confirmation that broke off counts as an order left behind,
        // not as a plain failure.
        outcome.remaining = {our_ids.empty() ? "id 未知" : ids_text(our_ids)};
        finish_step(kConfirm, Verdict::failed, fmt::format("🚨 无法确认订单已撤销: {}", error.what()));
      }
    }
    // Runs last in every case; its finish_step() also reports the steps that an early end left out
    // as skipped.
    check_fields();
    // A stop that came after the order let the cancel finish, but the run can no longer count as
    // passed.
    if (stop_requested()) outcome.stopped = true;

    bool all_passed = true;
    for (const auto& held : outcome.steps) all_passed = all_passed && held.report.verdict == Verdict::passed;
    // Takes precedence over the other verdicts: a possibly open order or a changed position
    // outranks any failed step. If the position just could not be read after the cancel, the
    // verdict is failed.
    const bool left_behind = !outcome.remaining.empty() || outcome.position_change.rfind("🚨", 0) == 0;
    outcome.verdict = left_behind                             ? TradeCheckOutcome::Verdict::left_behind
                      : all_passed && !outcome.stopped && outcome.position_change.empty()
                          ? TradeCheckOutcome::Verdict::passed
                          : TradeCheckOutcome::Verdict::failed;
  }

  static std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
  }
};

TradeCheck::TradeCheck(ExchangeClient& client, OrderCancels cancels, TradeCheckSettings settings, Reporter report)
    : state_(std::make_unique<State>(client, std::move(cancels), std::move(settings), std::move(report))) {}

// Defined here, where State is a complete type, because the unique_ptr has to delete it.
TradeCheck::~TradeCheck() = default;

// This setter and the two below replace a callback without a lock, so call them before run(). The
// function given must not be empty, as it is called without a test.
void TradeCheck::set_pause(std::function<void(milliseconds)> pause) { state_->pause = std::move(pause); }
void TradeCheck::set_stop_requested(std::function<bool()> stop_requested) {
  state_->stop_requested = std::move(stop_requested);
}
void TradeCheck::set_scrubber(std::function<std::string(std::string)> scrub) { state_->scrub = std::move(scrub); }

// Blocks until all steps are reported and returns a copy of the outcome.
TradeCheckOutcome TradeCheck::run() {
  state_->run();
  return state_->outcome;
}

// Can be called from another thread while run() is at work, as the signal watcher does through its
// exit hook. The copy is made under the lock.
std::string TradeCheck::outstanding_text() const {
  std::lock_guard lock(state_->outstanding_mutex);
  return state_->outstanding;
}

// Builds text and sends nothing. Pass the same settings as to the check, so that what the user
// agrees to is what is placed. A below_mark of 0.05 is shown as 5.
std::string trade_check_plan_text(const std::string& account, const std::string& exchange,
                                  const TradeCheckSettings& settings) {
  return fmt::format(
      "⚠️ 交易预检（--trade-check）将用账户 {} 在{}下单：\n"
      "   1. 登录该账户（即下面 test_auth 的 12 步检查）\n"
      "   2. 读取 {} 的标记价格、余额、持仓和当前挂单（已有的挂单不会被改动）\n"
      "   3. 下 1 个 post-only 限价买单：数量 {}，价格在标记价格下方 {}%，远离市价，不应成交\n"
      "   4. 在挂单中找到这个订单，按 id 撤销，并确认交易所上不再有它",
      account, exchange, settings.symbol, settings.qty, fmt::format("{:g}", settings.below_mark * 100));
}

std::string trade_check_summary_text(const TradeCheckOutcome& outcome) {
  std::string text = "📊 交易预检汇总";
  for (const auto& held : outcome.steps) {
    const StepReport& step = held.report;
    // The last branch stands for a skipped step.
    const char* mark = step.verdict == Verdict::passed    ? "✅"
                       : step.verdict == Verdict::warning ? "⚠️"
                       : step.verdict == Verdict::failed  ? "❌"
                                                          : "⏭️";
    text += fmt::format("\n   {} {}", mark, step.title);
    if (!held.round_trips.empty()) text += "：往返 " + ms_text(held.round_trips);
  }
  switch (outcome.verdict) {
    case TradeCheckOutcome::Verdict::passed:
      text += "\n✅ 交易预检通过：读取、下单、查找和撤单都正常，本次的订单已撤销";
      break;
    case TradeCheckOutcome::Verdict::failed:
      // The claim that the order is gone holds here because confirm() fills `remaining` whenever
      // it could not show that, and run() then chooses left_behind.
      text += outcome.order_sent ? "\n❌ 交易预检未通过；本次的订单已确认不在交易所" : "\n❌ 交易预检未通过；没有下单";
      if (outcome.stopped) text += "（收到停止信号）";
      if (!outcome.position_change.empty()) text += "\n" + outcome.position_change;
      break;
    case TradeCheckOutcome::Verdict::left_behind: {
      if (!outcome.remaining.empty()) {
        std::string ids;
        for (const auto& id : outcome.remaining) ids += (ids.empty() ? "" : ", ") + id;
        text += "\n🚨 交易预检的订单可能仍在交易所: " + (ids == "id 未知" ? ids : "id " + ids) + "，请立即在交易所撤销";
      }
      // Either reason alone leads to this verdict, so a changed position can be shown without any
      // remaining order.
      if (!outcome.position_change.empty()) text += "\n" + outcome.position_change;
      break;
    }
  }
  return text;
}

}  // namespace campaign_desk::app
