#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/key_vault.h"
#include "accounts/session_factory.h"
#include "common/json.h"
#include "engine/dual_campaign_grinder.h"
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

// A secret cannot be sealed: some account holds a value sealed under a key
// that is not at hand (the key file is missing, locked by its passphrase or
// not the one that sealed it), and sealing under another key would leave the
// file needing two keys. The text names the key file and how to proceed.
class KeyNotAtHand : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
};

// The statistics of one session as they are now.
AccountStatsEntry stats_entry_of(const SessionRecord& session);

// The account store (the ordered accounts of accounts.json and its settings
// block) and the session registry (logged-in accounts by wallet address, in
// login order). One per process.
//
// Every operation may be called from any thread: the list and the registry
// sit behind one lock, readers get copies, and grinders are shared so that a
// snapshot keeps a grinder alive across a concurrent logout. Network work
// (sign-in, stopping a grinder) runs outside the lock.
class AccountManager {
 public:
  // Opens the store on the file (which may not exist yet); logins go through
  // `sessions`. Without them the store has no exchange and every login fails
  // (NoExchangeSessions): for entries that only read or edit the file.
  explicit AccountManager(std::filesystem::path storage_file = "accounts.json");
  AccountManager(std::filesystem::path storage_file, std::shared_ptr<SessionFactory> sessions);

  // The request budgets of the sessions' egresses; none without an exchange.
  std::shared_ptr<EgressBudgets> request_budgets() const { return sessions_->budgets(); }
  ~AccountManager();
  AccountManager(const AccountManager&) = delete;
  AccountManager& operator=(const AccountManager&) = delete;

  const std::filesystem::path& storage_file() const { return storage_file_; }
  // The key file beside the accounts file that seals its secrets.
  const std::filesystem::path& key_file() const { return vault_.key_file(); }

  // ---- the store
  void load_accounts();
  // Writes the file; a failure is printed, never raised.
  void save_accounts();
  // Why the file could not be loaded ("" when it loaded or did not exist);
  // the store then carries on empty.
  std::string load_problem() const;
  // The failure of the last save ("" after a successful one), for callers
  // that must report it (the account commands).
  std::string last_save_error() const;
  Json get_global_settings() const;
  bool save_global_settings(const Json& settings);

  // False when a record already has that wallet (exact text). A key beginning
  // "0x" (or "0X") is stored without it. Saves the file, unless `save` is false (a
  // store kept in memory only, such as the headless demo's many accounts,
  // where a save per account would cost time growing with their number).
  // Throws KeyNotAtHand (nothing added) while key_trouble() is not empty and
  // the account brings a secret.
  bool add_account(const std::string& name, const std::string& wallet_address, std::string_view private_key,
                   const std::string& chain = "bsc", const std::string& proxy = "", bool save = true);
  // Logs the account out first; false when no record has that wallet. A
  // login that races the removal either ends before it (and is logged out
  // by it) or finds the account gone: no session outlives its account.
  bool remove_account(const std::string& wallet_address);
  std::optional<AccountInfo> get_account(const std::string& wallet_address) const;
  std::vector<AccountInfo> get_all_accounts() const;
  std::vector<AccountInfo> get_active_accounts() const;
  // Changes the first record with that wallet in place (under the store's
  // lock; `change` must not call back into the manager). False when none.
  bool update_account(const std::string& wallet_address, const std::function<void(AccountInfo&)>& change);
  // Clears every logged-in flag and saves; returns the number of accounts.
  std::size_t reset_all_account_status();

  // ---- the key file
  // Why no new secret can be sealed now ("" when it can): some account holds
  // a value that cannot be opened with the key at hand. Names the key file
  // and how to proceed.
  std::string key_trouble() const;
  // The key file is wrapped with a passphrase not given yet. Until it is,
  // every account with a secret is locked and nothing is written.
  bool needs_passphrase();
  bool has_passphrase();
  // Opens a wrapped key file and reads the accounts again; false on a wrong
  // passphrase (nothing changes). Throws ProtectedValueError when the key
  // file cannot be taken.
  bool unlock_key_file(std::string_view passphrase);
  // Whether `passphrase` is the key file's (for a change or removal asked
  // in a running program, which is unlocked already).
  bool passphrase_matches(std::string_view passphrase);
  // A fresh master key, wrapped under the new passphrase or written plain,
  // and every sealed value of the accounts file sealed anew under it, so that
  // no earlier key file (plain, or wrapped under an earlier passphrase) opens
  // anything afterwards. Crash-safe: see KeyVault::begin_key_replacement.
  // Throws on failure (the old files then stay in use); KeyNotAtHand while
  // some value cannot be opened (key_trouble()).
  void set_passphrase(std::string_view passphrase, PassphraseCost cost = PassphraseCost::standard());
  void remove_passphrase();

  // The steps of a master key's replacement, each durable on disk when an
  // observer hears of it. Tests end the process there (a crash) or throw (a
  // failure of what follows).
  enum class KeyReplacementStep { key_file_with_both_keys, accounts_sealed_anew, key_file_with_new_key };
  void set_key_replacement_observer(std::function<void(KeyReplacementStep)> observer);
  // Drops every sealed value that cannot be opened (the key and proxy of
  // locked accounts; the accounts stay, without them) and saves. Returns the
  // accounts changed. Refused (throws KeyNotAtHand) while the key file waits
  // for its passphrase: those values would open with it.
  std::vector<AccountInfo> forget_locked_values();

  // ---- sessions
  LoginResult authenticate_account(const std::string& wallet_address);
  void logout_account(const std::string& wallet_address);
  void logout_all_accounts();
  std::optional<SessionRecord> get_session(const std::string& wallet_address) const;
  // A snapshot of the registry, in its order.
  std::vector<SessionRecord> get_all_sessions() const;
  std::size_t session_count() const;

  bool start_grinder(const std::string& wallet_address, const Json& global_settings);
  bool stop_grinder(const std::string& wallet_address);
  int start_all_grinders(const Json& settings);
  int stop_all_grinders();
  std::vector<AccountStatsEntry> get_all_stats() const;

  // Hands the session's grinder its log callback (when given) and settings,
  // then starts it; all under the session's guard. Throws when the session
  // has been logged out meanwhile, when the account must not start
  // (start_refusal: std::invalid_argument with its text), or when a step fails.
  static void start_session(const SessionRecord& session, const Json& settings,
                            const std::function<void(const std::string&)>& log_callback = {});

 private:
  struct Entry {
    std::string wallet_address;
    LoginObjects objects;
    std::shared_ptr<SessionLifecycle> state;
  };

  SessionRecord record_of(const Entry& entry) const;  // under mutex_
  AccountInfo* find_account(const std::string& wallet_address);  // under mutex_
  const AccountInfo* find_account(const std::string& wallet_address) const;
  Json file_dict(AccountInfo& account, bool may_seal_new);  // under mutex_: secrets sealed
  std::string key_trouble_locked() const;  // under mutex_
  // Writes the file; throws on failure. Under save_mutex_.
  void write_accounts();
  void replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost);
  // The last step of a replacement; a failure is logged (the next save tries again).
  void finish_key_replacement();
  void step_done(KeyReplacementStep step);
  // Stops the grinder of a session that has left the registry, so that no
  // start of it can run afterwards.
  static void close_session(const Entry& entry);

  const std::filesystem::path storage_file_;
  const std::shared_ptr<SessionFactory> sessions_;
  KeyVault vault_;

  std::mutex save_mutex_;  // one save at a time, each writing the newest state
  mutable std::mutex mutex_;
  std::vector<AccountInfo> accounts_;
  Json global_settings_ = Json::object();
  // Set when a file failed to load and could not be copied aside: saving
  // would destroy it, so saves are refused.
  std::string saves_blocked_;
  std::string load_problem_;
  std::string last_save_error_;
  // The key file's access was too wide when read: narrowed at the next save.
  bool key_file_mode_loose_ = false;
  bool waits_for_passphrase_ = false;  // the key file's passphrase was not given when the file was read
  std::vector<std::shared_ptr<Entry>> registry_;
  std::function<void(KeyReplacementStep)> key_replacement_observer_;
};

}  // namespace campaign_desk
