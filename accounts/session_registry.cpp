/*
 * Keeps the signed-in accounts as a list of shared entries and drives their grinders. A login does
 * its network work first and takes the lock only to set the account's flag and place the entry; a
 * logout takes the entry out under the same lock and stops its grinder after releasing it. Starts
 * and stops work on copied records taken from the list, so they can overlap a logout. The
 * lifecycle guard and closed mark, shared by an entry and its records, settle that race.
 */
#include "accounts/session_registry.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "accounts/account_checks.h"
#include "accounts/effective_settings.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/event_sinks.h"
#include "common/exception_text.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {

SessionRegistry::SessionRegistry(AccountStore& store, std::shared_ptr<SessionFactory> sessions)
    : store_(store), sessions_(std::move(sessions)) {}

SessionRegistry::~SessionRegistry() = default;

// Signer, client, grinder and lifecycle are shared with the entry, while the account is read from
// the store at this moment. If the store no longer has it, the record carries an empty
// AccountInfo.
SessionRecord SessionRegistry::record_of(const Entry& entry) const {
  SessionRecord record{entry.wallet_address, entry.objects.auth, entry.objects.api, entry.objects.dual_grinder, {},
                       entry.state};
  if (auto account = store_.get_account(entry.wallet_address)) record.account = std::move(*account);
  return record;
}

LoginResult SessionRegistry::authenticate_account(const std::string& wallet_address) {
  LoginCredentials credentials;
  std::string locked_reason;
  WipedString proxy;
  std::optional<std::string> refusal;
  {
    // The account copy ends with this block; only what the login needs goes on. An unknown wallet
    // returns at once, without a traceback, since no login step has begun.
    const std::optional<AccountInfo> account = store_.get_account(wallet_address);
    if (!account) return LoginResult{false, std::nullopt, Json::object(), "账户不存在: " + wallet_address, std::nullopt};
    refusal = login_refusal(*account);
    credentials.name = account->name;
    credentials.wallet_address = account->wallet_address;
    credentials.private_key = account->private_key;
    locked_reason = account->locked_reason;
    proxy = account->proxy;
  }

  // Names the work in progress for the catch below. log_in overwrites it through its reference, so
  // a failed sign-in is traced with the factory's own step.
  std::string step = "reading the account";
  try {
    // Tested before the refusal, so an account with both reports why its key could not be opened.
    if (!locked_reason.empty()) {
      step = "opening the stored key";
      throw ProtectedValueError(locked_reason);
    }
    step = "checking the account";
    if (refusal) throw std::invalid_argument(*refusal);
    step = "building the proxy map";
    credentials.proxy = make_proxy_map(proxy);
    LoginObjects objects = sessions_->log_in(credentials, step);
    // Runs before anything is stored: an exception here fails the login and leaves the registry
    // and the account's flag as they were.
    step = "fetching the campaign figures (DualCampaignGrinder.fetch_maker_points)";
    objects.dual_grinder->fetch_maker_points();
    objects.dual_grinder->fetch_maker_hours();

    step = "storing the session";
    // Each login gets a lifecycle of its own, so closing a replaced session does not bar starts of
    // the new one.
    auto entry = std::make_shared<Entry>(Entry{wallet_address, objects, std::make_shared<SessionLifecycle>()});
    std::shared_ptr<Entry> replaced;
    LoginResult result;
    {
      // The flag and the entry under the registry's lock: a login stores its
      // session only while the account is in the store, so a removal that
      // comes first makes it fail, and one that comes after logs it out.
      std::lock_guard lock(mutex_);
      std::optional<AccountInfo> stored;
      const bool present = store_.update_account(wallet_address, [&](AccountInfo& account) {
        account.is_active = true;
        stored = account;
      });
      if (!present) throw std::runtime_error("账户不存在: " + wallet_address);  // deleted while signing in
      const auto it = std::find_if(registry_.begin(), registry_.end(),
                                   [&](const auto& held) { return held->wallet_address == wallet_address; });
      // A repeated login takes over the slot of the earlier one, which keeps one entry per wallet
      // and the list's order. The old entry is handed out to be closed once the lock is free.
      if (it != registry_.end()) {
        replaced = std::exchange(*it, entry);
      } else {
        registry_.push_back(entry);
      }
      result = LoginResult{true, std::move(stored), objects.result, {}, std::nullopt};
    }
    if (replaced) close_session(*replaced);
    return result;
  } catch (const std::exception& error) {
    const std::string traceback =
        failure_trace(fmt::format("AccountManager::authenticate_account(\"{}\"), while {}", wallet_address, step), error);
    print_line(fmt::format("认证失败详情: {}", error.what()));
    print_line("堆栈跟踪:\n" + traceback);
    return LoginResult{false, std::nullopt, Json::object(), error.what(), traceback};
  }
}

// Called without the registry's lock, as it may wait for a start. Two stops are needed: a start
// may have passed its closed check while the grinder is not yet running, so the first stop finds
// nothing; the guard then waits for that start, and the second stop ends what it began.
void SessionRegistry::close_session(const Entry& entry) {
  const auto& grinder = entry.objects.dual_grinder;
  if (grinder && grinder->running()) grinder->stop();
  {
    // Waits for a start that holds the guard; every later start sees the mark.
    std::lock_guard guard(entry.state->lifecycle);
    entry.state->closed = true;
  }
  if (grinder && grinder->running()) grinder->stop();  // what such a start began
}

void SessionRegistry::logout_account(const std::string& wallet_address) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(registry_.begin(), registry_.end(),
                                 [&](const auto& held) { return held->wallet_address == wallet_address; });
    // Of two logouts at once, only the one that erases the entry goes on to close it.
    if (it == registry_.end()) return;
    entry = *it;
    registry_.erase(it);
    // Still under the registry's lock, so a new login of this wallet cannot set the flag in
    // between and have it cleared here.
    store_.update_account(wallet_address, [](AccountInfo& account) { account.is_active = false; });
  }
  close_session(*entry);
}

std::vector<std::string> SessionRegistry::wallets() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> wallets;
  for (const auto& entry : registry_) wallets.push_back(entry->wallet_address);
  return wallets;
}

// Works from a copy of the wallets because logout_account takes the lock itself. A login stored
// after the copy was taken stays logged in.
void SessionRegistry::logout_all_accounts() {
  for (const auto& wallet : wallets()) logout_account(wallet);
}

std::optional<SessionRecord> SessionRegistry::get_session(const std::string& wallet_address) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry->wallet_address == wallet_address) return record_of(*entry);
  }
  return std::nullopt;
}

std::vector<SessionRecord> SessionRegistry::get_all_sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionRecord> records;
  records.reserve(registry_.size());
  for (const auto& entry : registry_) records.push_back(record_of(*entry));
  return records;
}

std::size_t SessionRegistry::session_count() const {
  std::lock_guard lock(mutex_);
  return registry_.size();
}

// Without a callback the sink is null, and the grinder keeps the one it has.
void SessionRegistry::start_session(const SessionRecord& session, const Json& settings,
                                    const std::function<void(const std::string&)>& log_callback) {
  start_session(session, settings_from_json(settings),
                log_callback ? std::make_shared<UserLogLines>(log_callback, false) : nullptr);
}

// The closed check and the start share one hold of the guard, so a logout falls wholly before or
// after them. The refusal is judged on the account as the record holds it, not on the store's
// present one. Sink and settings go in before the start, so the grinder begins with both.
void SessionRegistry::start_session(const SessionRecord& session, const GrinderSettings& settings,
                                    std::shared_ptr<EventSink> sink) {
  std::lock_guard guard(session.state->lifecycle);
  if (session.state->closed) throw std::runtime_error("账户已登出");
  if (const auto refusal = start_refusal(session.account)) throw std::invalid_argument(*refusal);
  if (sink) session.dual_grinder->set_event_sink(std::move(sink));
  session.dual_grinder->update_settings(settings);
  session.dual_grinder->start();
}

// False means only that the wallet is not logged in; a refused or failed start reaches the caller
// as an exception.
bool SessionRegistry::start_grinder(const std::string& wallet_address, const Json& global_settings) {
  const auto session = get_session(wallet_address);
  if (!session) return false;
  start_session(*session, effective_settings(global_settings, session->account));
  return true;
}

// True means a session was found, whether or not its grinder was running.
bool SessionRegistry::stop_grinder(const std::string& wallet_address) {
  const auto session = get_session(wallet_address);
  if (!session) return false;
  session->dual_grinder->stop();
  return true;
}

int SessionRegistry::start_all_grinders(const Json& settings) {
  int started = 0;
  for (const auto& session : get_all_sessions()) {
    try {
      // Copied into the callback, which the grinder may hold longer than this loop's snapshot
      // lives.
      const std::string name = session.account.name;
      start_session(session, effective_settings(settings, session.account),
                    [name](const std::string& message) { print_line(fmt::format("[{}] {}", name, message)); });
      ++started;
    } catch (const std::exception& error) {
      print_line(fmt::format("启动账户 {} 失败：{}", session.wallet_address, error.what()));
      diag::logger(diag::kAccountsLogger)
          ->error(failure_trace(fmt::format("start_all_grinders: {}", session.wallet_address), error));
    }
  }
  return started;
}

// A wallet logged out after the list was copied is not counted.
int SessionRegistry::stop_all_grinders() {
  int stopped = 0;
  for (const auto& wallet : wallets()) stopped += stop_grinder(wallet) ? 1 : 0;
  return stopped;
}

// The figures are read one after another, so those of a running grinder may be moments apart. A
// session without a signer counts as not failing.
AccountStatsEntry stats_entry_of(const SessionRecord& session) {
  const GrinderActivity activity = session.dual_grinder->activity();
  return AccountStatsEntry{session.account.name,
                           session.wallet_address,
                           session.dual_grinder->running(),
                           session.dual_grinder->get_stats(),
                           session.auth && session.auth->renewal_state().failing(),
                           activity.fees_usd,
                           activity.cost_usd,
                           session.dual_grinder->day_cost().total_usd()};
}

// The registry's lock is already released when the grinders are asked, so a slow one does not hold
// up logins.
std::vector<AccountStatsEntry> SessionRegistry::get_all_stats() const {
  std::vector<AccountStatsEntry> entries;
  for (const auto& session : get_all_sessions()) entries.push_back(stats_entry_of(session));
  return entries;
}

}  // namespace campaign_desk
