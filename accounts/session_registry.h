#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/account_store.h"
#include "accounts/session_factory.h"
#include "common/json.h"
#include "engine/dual_campaign_grinder.h"
#include "engine/session_events.h"
#include "engine/grinder_stats.h"

namespace campaign_desk {

// Guards the start of one session's grinder against that session's logout:
// a start runs under `lifecycle`, and a logout marks the session closed under
// it, so no start can begin after its logout.
struct SessionLifecycle {
  std::mutex lifecycle;
  bool closed = false;
};

// One logged-in account: its signer, client and grinder, and its record as
// it was when the session was read from the registry.
struct SessionRecord {
  std::string wallet_address;
  std::shared_ptr<StandXAuthFixed> auth;
  std::shared_ptr<ExchangeClient> api;
  std::shared_ptr<DualCampaignGrinder> dual_grinder;
  AccountInfo account;
  std::shared_ptr<SessionLifecycle> state;
};

// What a login returns in every case.
struct LoginResult {
  bool success = false;
  std::optional<AccountInfo> account;  // on success
  Json result = Json::object();        // on success: the sign-in answer
  std::string error;                   // on failure
  std::optional<std::string> traceback;  // on a failure while logging in
};

// Statistics of one session, as get_all_stats gives them.
struct AccountStatsEntry {
  std::string name;
  std::string wallet;
  bool running = false;
  GrinderStats stats;
  bool sign_in_failing = false;  // the last renewal of its sign-in failed
  // What the fills the grinder hedged cost this session (its ledger), USD.
  double fees_usd = 0;
  double cost_usd = 0;
  // The cost of the UTC day so far: this session's fills of the day and what
  // the history held of it at the start.
  double day_cost_usd = 0;
};

// The statistics of one session as they are now.
AccountStatsEntry stats_entry_of(const SessionRecord& session);

// The logged-in accounts of a store by wallet address, in login order, with
// their signers, clients and grinders, and the control of those grinders.
// An account's logged-in flag (in the store) is set exactly while it has an
// entry here.
//
// Every operation may be called from any thread: the registry sits behind
// its own lock, taken before the store's (never the other way round), so
// that a login stores its session only while its account is in the store.
// Readers get copies; grinders are shared so that a snapshot keeps a grinder
// alive across a concurrent logout. Network work (sign-in, stopping a
// grinder) runs outside the lock.
class SessionRegistry {
 public:
  SessionRegistry(AccountStore& store, std::shared_ptr<SessionFactory> sessions);
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry&) = delete;
  SessionRegistry& operator=(const SessionRegistry&) = delete;

  // The request budgets of the sessions' egresses; none without an exchange.
  std::shared_ptr<EgressBudgets> request_budgets() const { return sessions_->budgets(); }

  LoginResult authenticate_account(const std::string& wallet_address);
  // Stops a running grinder; a wallet without an entry changes nothing.
  void logout_account(const std::string& wallet_address);
  void logout_all_accounts();
  std::optional<SessionRecord> get_session(const std::string& wallet_address) const;
  // A snapshot of the registry, in its order.
  std::vector<SessionRecord> get_all_sessions() const;
  std::size_t session_count() const;

  bool start_grinder(const std::string& wallet_address, const Json& global_settings);
  bool stop_grinder(const std::string& wallet_address);
  // Starts every session with its effective settings and a log callback that
  // prints its lines; one failing is printed and the others go on.
  int start_all_grinders(const Json& settings);
  int stop_all_grinders();
  std::vector<AccountStatsEntry> get_all_stats() const;

  // Hands the session's grinder its log callback (when given) and settings,
  // then starts it; all under the session's guard. Throws when the session
  // has been logged out meanwhile, when the account must not start
  // (start_refusal: std::invalid_argument with its text), or when a step fails.
  static void start_session(const SessionRecord& session, const Json& settings,
                            const std::function<void(const std::string&)>& log_callback = {});
  // The same with typed settings, the grinder's events going to `sink` (when set).
  static void start_session(const SessionRecord& session, const GrinderSettings& settings,
                            std::shared_ptr<EventSink> sink);

 private:
  struct Entry {
    std::string wallet_address;
    LoginObjects objects;
    std::shared_ptr<SessionLifecycle> state;
  };

  SessionRecord record_of(const Entry& entry) const;  // under mutex_
  std::vector<std::string> wallets() const;
  // Stops the grinder of a session that has left the registry, so that no
  // start of it can run afterwards.
  static void close_session(const Entry& entry);

  AccountStore& store_;
  const std::shared_ptr<SessionFactory> sessions_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> registry_;
};

}  // namespace campaign_desk
