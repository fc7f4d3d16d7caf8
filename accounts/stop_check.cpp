/*
 * Finds out which accounts still hold open orders or positions on the exchange once their grinders
 * have been stopped. finish_stop sorts the snapshot into ended and unfinished accounts and passes
 * the ended ones to check_after_stop, whose threads question the exchange through ask_what_is_left
 * and report what is not known to be clean. A failed question travels as text in LeftBehind, not
 * as an exception, so it cannot pass for an empty account.
 */
#include "accounts/stop_check.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "common/json_forms.h"

namespace campaign_desk {
namespace {

// Entries whose `qty` is not zero. An entry without a `qty` is not known to
// be flat, so the whole answer counts as unreadable.
std::size_t count_positions(const Positions& positions) {
  const auto held = [](const PositionEntry& entry) {
    if (!entry.is_record || !entry.qty.present())
      throw AnswerShapeError(fmt::format("position record without qty: {}", json_to_text(entry.raw)));
    // Compares with zero, not "greater than", so a negative quantity is a held position too.
    return entry.qty.number() != 0;
  };
  const std::vector<PositionEntry>& entries = positions.entries();
  return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), held));
}

// The listed orders. An answer without its list (a `result` that is absent
// or null) tells nothing here: it is not taken for "none left".
std::size_t count_open_orders(const OpenOrders& answer) {
  if (answer.result_missing())
    throw AnswerShapeError(fmt::format("open-order list expected: {}", json_to_text(answer.raw)));
  return answer.orders().size();
}

// Runs on check_after_stop's threads, so the sink can be called from several of them at once.
void report_left_behind(const LeftBehind& account, EventSink& events) {
  if (account.known_clean()) return;
  events.on_event(account.name, events::LeftAfterStop{account.open_orders, account.positions, account.failure});
}

}  // namespace

LeftBehind ask_what_is_left(ExchangeClient& api, const std::string& name, const std::string& wallet_address) {
  LeftBehind left{name, wallet_address};
  try {
    // If this succeeds and the positions then fail, the order count stays in place beside the
    // failure: 3 orders, 0 positions, failure set. The zero then means "not read", so look at
    // `failure` before the counts.
    left.open_orders = count_open_orders(api.get_open_orders(kDefaultSymbol));
    left.positions = count_positions(api.get_positions(kDefaultSymbol));
  } catch (const std::exception& error) {
    left.failure = error.what();
  } catch (...) {
    // Catches what is not a std::exception as well: an exception that left a worker thread would
    // end the whole process.
    left.failure = "未知错误";
  }
  return left;
}

std::vector<LeftBehind> check_after_stop(const std::vector<SessionRecord>& snapshot, const UserLog& log,
                                         std::size_t max_workers, std::chrono::milliseconds check_time,
                                         std::shared_ptr<EventSink> events) {
  const std::shared_ptr<EventSink> sink = session_event_sink(log, std::move(events));
  // Sized before the threads start, so each one writes only the slot of its own index; that needs
  // no lock and keeps snapshot order.
  std::vector<LeftBehind> results(snapshot.size());
  std::atomic<std::size_t> next{0};
  const auto give_up_at = std::chrono::steady_clock::now() + check_time;
  const auto work = [&] {
    for (std::size_t i = next++; i < snapshot.size(); i = next++) {
      const SessionRecord& session = snapshot[i];
      // Looked at before each account, not during one. Once the time is up the threads still walk
      // the remaining indices, so each of those accounts gets a failure and an event instead of
      // dropping out.
      if (std::chrono::steady_clock::now() >= give_up_at)
        results[i] = LeftBehind{session.account.name, session.wallet_address, 0, 0, "停止后的检查超时，未询问交易所"};
      else if (session.api)
        results[i] = ask_what_is_left(*session.api, session.account.name, session.wallet_address);
      else
        results[i] = LeftBehind{session.account.name, session.wallet_address, 0, 0, "没有交易所连接"};
      report_left_behind(results[i], *sink);
    }
  };
  std::vector<std::thread> workers;
  // At least one thread even when `max_workers` is 0, but no more than there are sessions: 8
  // allowed and 3 sessions make 3 threads. An empty snapshot makes none and gives an empty list.
  const std::size_t count = std::min(std::max<std::size_t>(max_workers, 1), snapshot.size());
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  // `work` refers to this function's locals, and the results are complete only after every join.
  for (auto& worker : workers) worker.join();

  std::vector<LeftBehind> not_clean;
  for (auto& result : results)
    if (!result.known_clean()) not_clean.push_back(std::move(result));
  return not_clean;
}

StopOutcome finish_stop(const std::vector<SessionRecord>& snapshot, std::chrono::milliseconds timeout,
                        const UserLog& log, std::size_t max_workers, std::shared_ptr<EventSink> events) {
  StopOutcome outcome;
  const std::vector<std::size_t> unfinished = wait_for_grinder_workers(snapshot, timeout);
  std::vector<SessionRecord> ended;
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    // `unfinished` holds positions in the snapshot, not names, so the snapshot must keep its order
    // between the wait and this loop.
    if (std::find(unfinished.begin(), unfinished.end(), i) == unfinished.end()) ended.push_back(snapshot[i]);
    else outcome.unfinished.push_back(snapshot[i].account.name);
  }
  // A `timeout` of 10 seconds still leaves the check 60; one of 90 seconds gives it 90.
  outcome.left_behind = check_after_stop(ended, log, max_workers,
                                         std::max<std::chrono::milliseconds>(timeout, kStopCheckTime), std::move(events));
  return outcome;
}

std::string left_behind_line(const LeftBehind& account) {
  if (account.failure) return fmt::format("{}：无法确认（{}）", account.name, *account.failure);
  return fmt::format("{}：{} 个挂单、{} 个持仓", account.name, account.open_orders, account.positions);
}

}  // namespace campaign_desk
