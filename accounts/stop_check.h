#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "accounts/session_registry.h"
#include "accounts/session_actions.h"
#include "exchange/exchange_client.h"

namespace campaign_desk {

// What one account still holds on the exchange after its stop.
struct LeftBehind {
  std::string name;
  std::string wallet_address;
  std::size_t open_orders = 0;
  std::size_t positions = 0;
  // Set when the exchange could not be asked:
  // then nothing is known, and the account does not count as clean.
  std::optional<std::string> failure;

  bool known_clean() const { return !failure && open_orders == 0 && positions == 0; }
};

inline constexpr std::size_t kStopCheckWorkers = 8;

// Asks the exchange for the account's open orders and positions on the
// default market. Never throws: a failed or unreadable answer is `failure`.
LeftBehind ask_what_is_left(ExchangeClient& api, const std::string& name, const std::string& wallet_address);

inline constexpr std::chrono::seconds kStopCheckTime{60};

// Asks for every session of the snapshot (whose workers must have ended),
// on at most `max_workers` threads. Reports LeftAfterStop for each account
// not known to be clean (where session_event_sink sends it), and returns those accounts in snapshot
// order; an empty list means every account is clean. No account is begun
// after `check_time` has passed: those not asked by then count as unknown
// (the questions under way finish within their requests' time-outs).
std::vector<LeftBehind> check_after_stop(const std::vector<SessionRecord>& snapshot, const UserLog& log,
                                         std::size_t max_workers = kStopCheckWorkers,
                                         std::chrono::milliseconds check_time = kStopCheckTime,
                                         std::shared_ptr<EventSink> events = nullptr);

struct StopOutcome {
  std::vector<std::string> unfinished;  // names of the accounts whose worker had not ended (not asked)
  std::vector<LeftBehind> left_behind;  // accounts asked and not known to be clean
  bool clean() const { return unfinished.empty() && left_behind.empty(); }
};

// The tail of a stop, after every grinder's `stop` has returned: waits for
// the workers of the snapshot (at most `timeout` in all), then checks the
// accounts whose worker ended (their exit cancel is done). An account whose
// worker did not end is not asked, since it may still place orders; the
// caller names it. The check itself takes at most `timeout` or
// kStopCheckTime, whichever is longer.
StopOutcome finish_stop(const std::vector<SessionRecord>& snapshot, std::chrono::milliseconds timeout,
                        const UserLog& log, std::size_t max_workers = kStopCheckWorkers,
                        std::shared_ptr<EventSink> events = nullptr);

// One line per account for a summary: "{name}：{n} 个挂单、{m} 个持仓", or
// "{name}：无法确认（{failure}）".
std::string left_behind_line(const LeftBehind& account);

}  // namespace campaign_desk
