#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/account_manager.h"
#include "common/json.h"
#include "engine/grinder_settings.h"
#include "engine/session_events.h"

namespace campaign_desk {

// The user log: one message per call, from any thread. It must stay callable
// for as long as a grinder may write (the callbacks installed below hold it).
using UserLog = std::function<void(const std::string&)>;

// Where the sessions' events go: to `events` when given (the entry's hub,
// whose receivers include the user log), otherwise their user-log text into
// `log` with "[{account}] " in front.
std::shared_ptr<EventSink> session_event_sink(const UserLog& log, std::shared_ptr<EventSink> events);

struct LoginBatchCallbacks {
  UserLog log;
  // Each failed wallet with its error text, in the order the logins finish.
  std::function<void(const std::string& wallet, const std::string& error)> on_failure;
  // Each wallet logged in, as soon as its login finishes.
  std::function<void(const std::string& wallet)> on_success;
  // When set and true, the logins not yet begun are left out: a stop came.
  std::function<bool()> stopping;
};

inline constexpr std::size_t kLoginWorkers = 5;

// Logs the wallets in through a pool of at most `max_workers` threads, in list
// order, writing the login lines to the user log. Returns once every login
// has finished.
void run_login_batch(AccountManager& manager, const std::vector<std::string>& wallets,
                     const LoginBatchCallbacks& callbacks, std::size_t max_workers = kLoginWorkers);

// What each account's hedged fills cost from `since` (a UTC midnight, in
// seconds) on, USD by wallet, as a record kept across sessions knows it (the
// entries read their history). May throw; a failure is logged and the day's
// cost then counts from the start.
using DayCostReader = std::function<std::unordered_map<std::string, double>(std::int64_t since)>;

// The start of every session of the snapshot: where its events go
// (session_event_sink), its effective settings, the start lines, `start`.
// One account failing is logged and the others go on; an account that must
// not start (start_refusal: an override out of range, a refused proxy, ...)
// is skipped with refused_start_line. With `day_costs`, a grinder's first
// start carries what its account's fills cost earlier in the UTC day
// (carry_day_cost), so the daily loss limits count them; the reader is asked
// once per call and day. Returns how many started.
int start_sessions(const std::vector<SessionRecord>& snapshot, const GrinderSettings& global_settings,
                   const UserLog& log, std::shared_ptr<EventSink> events = nullptr,
                   const DayCostReader& day_costs = {});

// Stops every grinder of the snapshot (which cancels its orders); returns how
// many were stopped.
int stop_sessions(const std::vector<SessionRecord>& snapshot, const UserLog& log);

// Hands every session of the snapshot its effective settings and where its
// events go without starting or stopping it; returns how many took them. An
// account that must not start keeps the settings it has, with a line saying why.
int apply_settings_to_sessions(const std::vector<SessionRecord>& snapshot, const GrinderSettings& global_settings,
                               const UserLog& log, std::shared_ptr<EventSink> events = nullptr);

// Waits until the worker of every grinder of the snapshot has ended, at most
// `timeout` in all; returns the positions in the snapshot of the sessions
// whose worker had not (names need not be unique).
std::vector<std::size_t> wait_for_grinder_workers(const std::vector<SessionRecord>& snapshot,
                                                  std::chrono::milliseconds timeout);

}  // namespace campaign_desk
