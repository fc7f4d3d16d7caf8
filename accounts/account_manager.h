#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/account_secrets.h"
#include "accounts/account_store.h"
#include "accounts/session_factory.h"
#include "accounts/session_registry.h"
#include "common/json.h"

namespace campaign_desk {

// The accounts of accounts.json and the sessions of those logged in, as one
// object per process: the account store (AccountStore, its secrets in
// AccountSecrets) and the session registry (SessionRegistry) behind the
// operations their callers know. Each operation is the store's or the
// registry's; only removing an account takes both.
//
// Every operation may be called from any thread (see the two classes).
class AccountManager {
 public:
  using KeyReplacementStep = AccountSecrets::ReplacementStep;

  // Opens the store on the file (which may not exist yet); logins go through
  // `sessions`. Without them the store has no exchange and every login fails
  // (NoExchangeSessions): for entries that only read or edit the file.
  explicit AccountManager(std::filesystem::path storage_file = "accounts.json");
  AccountManager(std::filesystem::path storage_file, std::shared_ptr<SessionFactory> sessions);
  ~AccountManager();
  AccountManager(const AccountManager&) = delete;
  AccountManager& operator=(const AccountManager&) = delete;

  AccountStore& store() { return store_; }
  const AccountStore& store() const { return store_; }
  SessionRegistry& sessions() { return sessions_; }
  const SessionRegistry& sessions() const { return sessions_; }

  // The request budgets of the sessions' egresses; none without an exchange.
  std::shared_ptr<EgressBudgets> request_budgets() const { return sessions_.request_budgets(); }

  const std::filesystem::path& storage_file() const { return store_.storage_file(); }
  // The key file beside the accounts file that seals its secrets.
  const std::filesystem::path& key_file() const { return store_.secrets().key_file(); }

  // ---- the store
  void load_accounts() { store_.load_accounts(); }
  // Writes the file; a failure is printed, never raised.
  void save_accounts() { store_.save_accounts(); }
  // Why the file could not be loaded ("" when it loaded or did not exist);
  // the store then carries on empty.
  std::string load_problem() const { return store_.load_problem(); }
  // The failure of the last save ("" after a successful one), for callers
  // that must report it (the account commands).
  std::string last_save_error() const { return store_.last_save_error(); }
  Json get_global_settings() const { return store_.get_global_settings(); }
  bool save_global_settings(const Json& settings) { return store_.save_global_settings(settings); }
  std::optional<WebhookSetting> webhook_setting() { return store_.webhook_setting(); }
  bool save_webhook_setting(const std::optional<WebhookSetting>& setting) { return store_.save_webhook_setting(setting); }
  AlertChoiceSetting alert_choices() const { return store_.alert_choices(); }
  bool save_alert_choices(const AlertChoiceSetting& choices) { return store_.save_alert_choices(choices); }

  // False when a record already has that wallet (exact text). A key beginning
  // "0x" (or "0X") is stored without it. Saves the file, unless `save` is false (a
  // store kept in memory only, such as the headless demo's many accounts,
  // where a save per account would cost time growing with their number).
  // Throws KeyNotAtHand (nothing added) while key_trouble() is not empty and
  // the account brings a secret.
  bool add_account(const std::string& name, const std::string& wallet_address, std::string_view private_key,
                   const std::string& chain = "bsc", const std::string& proxy = "", bool save = true) {
    return store_.add_account(name, wallet_address, private_key, chain, proxy, save);
  }
  // Logs the account out first; false when no record has that wallet. A
  // login that races the removal either ends before it (and is logged out
  // by it) or finds the account gone: no session outlives its account.
  bool remove_account(const std::string& wallet_address);
  std::optional<AccountInfo> get_account(const std::string& wallet_address) const {
    return store_.get_account(wallet_address);
  }
  std::vector<AccountInfo> get_all_accounts() const { return store_.get_all_accounts(); }
  std::vector<AccountInfo> get_active_accounts() const { return store_.get_active_accounts(); }
  // Changes the first record with that wallet in place (under the store's
  // lock; `change` must not call back into the manager). False when none.
  bool update_account(const std::string& wallet_address, const std::function<void(AccountInfo&)>& change) {
    return store_.update_account(wallet_address, change);
  }
  // Clears every logged-in flag and saves; returns the number of accounts.
  std::size_t reset_all_account_status() { return store_.reset_all_account_status(); }

  // ---- the key file
  // Why no new secret can be sealed now ("" when it can): some account holds
  // a value that cannot be opened with the key at hand. Names the key file
  // and how to proceed.
  std::string key_trouble() const { return store_.key_trouble(); }
  // The key file is wrapped with a passphrase not given yet. Until it is,
  // every account with a secret is locked and nothing is written.
  bool needs_passphrase() { return store_.secrets().needs_passphrase(); }
  bool has_passphrase() { return store_.secrets().has_passphrase(); }
  // Opens a wrapped key file and reads the accounts again; false on a wrong
  // passphrase (nothing changes). Throws ProtectedValueError when the key
  // file cannot be taken.
  bool unlock_key_file(std::string_view passphrase) { return store_.unlock_key_file(passphrase); }
  // Whether `passphrase` is the key file's (for a change or removal asked
  // in a running program, which is unlocked already).
  bool passphrase_matches(std::string_view passphrase) { return store_.secrets().passphrase_matches(passphrase); }
  // A fresh master key, wrapped under the new passphrase or written plain,
  // and every sealed value of the accounts file sealed anew under it, so that
  // no earlier key file (plain, or wrapped under an earlier passphrase) opens
  // anything afterwards. Crash-safe: see KeyVault::begin_key_replacement.
  // Throws on failure (the old files then stay in use); KeyNotAtHand while
  // some value cannot be opened (key_trouble()).
  void set_passphrase(std::string_view passphrase, PassphraseCost cost = PassphraseCost::standard()) {
    store_.replace_master_key(passphrase, cost);
  }
  void remove_passphrase() { store_.replace_master_key(std::nullopt, PassphraseCost::standard()); }
  // Hears of each step of a master key's replacement, durable on disk.
  void set_key_replacement_observer(std::function<void(KeyReplacementStep)> observer) {
    store_.secrets().set_replacement_observer(std::move(observer));
  }
  // Drops every sealed value that cannot be opened (the key and proxy of
  // locked accounts; the accounts stay, without them) and saves. Returns the
  // accounts changed. Refused (throws KeyNotAtHand) while the key file waits
  // for its passphrase: those values would open with it.
  std::vector<AccountInfo> forget_locked_values() { return store_.forget_locked_values(); }

  // ---- sessions
  LoginResult authenticate_account(const std::string& wallet_address) {
    return sessions_.authenticate_account(wallet_address);
  }
  void logout_account(const std::string& wallet_address) { sessions_.logout_account(wallet_address); }
  void logout_all_accounts() { sessions_.logout_all_accounts(); }
  std::optional<SessionRecord> get_session(const std::string& wallet_address) const {
    return sessions_.get_session(wallet_address);
  }
  // A snapshot of the registry, in its order.
  std::vector<SessionRecord> get_all_sessions() const { return sessions_.get_all_sessions(); }
  std::size_t session_count() const { return sessions_.session_count(); }

  bool start_grinder(const std::string& wallet_address, const Json& global_settings) {
    return sessions_.start_grinder(wallet_address, global_settings);
  }
  bool stop_grinder(const std::string& wallet_address) { return sessions_.stop_grinder(wallet_address); }
  // The window and the headless runner start and stop through
  // session_actions instead, which write the user log.
  int start_all_grinders(const Json& settings) { return sessions_.start_all_grinders(settings); }
  int stop_all_grinders() { return sessions_.stop_all_grinders(); }
  std::vector<AccountStatsEntry> get_all_stats() const { return sessions_.get_all_stats(); }

  // See SessionRegistry::start_session.
  static void start_session(const SessionRecord& session, const Json& settings,
                            const std::function<void(const std::string&)>& log_callback = {}) {
    SessionRegistry::start_session(session, settings, log_callback);
  }

 private:
  AccountStore store_;
  SessionRegistry sessions_;  // after the store it refers to
};

}  // namespace campaign_desk
