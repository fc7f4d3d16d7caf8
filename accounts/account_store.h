#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/account_secrets.h"
#include "accounts/webhook_setting.h"
#include "common/json.h"

namespace campaign_desk {

// The ordered accounts of accounts.json and its settings block, read when
// the store is opened and written after each change, its secrets sealed
// under the key file beside it (AccountSecrets). Knows nothing of sessions.
//
// Every operation may be called from any thread: the list sits behind one
// lock and readers get copies. Saves run one at a time, each writing the
// newest state.
class AccountStore {
 public:
  // Opens the store on the file (which may not exist yet); the key file is
  // the same path with ".key".
  explicit AccountStore(std::filesystem::path storage_file);
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  const std::filesystem::path& storage_file() const { return storage_file_; }
  AccountSecrets& secrets() { return secrets_; }
  const AccountSecrets& secrets() const { return secrets_; }

  void load_accounts();
  // Writes the file; a failure is printed, never raised.
  void save_accounts();
  // Why the file could not be loaded ("" when it loaded or did not exist);
  // the store then carries on empty.
  std::string load_problem() const;
  // The failure of the last save ("" after a successful one).
  std::string last_save_error() const;
  Json get_global_settings() const;
  bool save_global_settings(const Json& settings);
  // The window's webhook, its URL opened; none when the settings hold none.
  // Throws ProtectedValueError when the URL does not open (key file locked
  // or not the one that sealed it).
  std::optional<WebhookSetting> webhook_setting();
  // Replaces (or with none, removes) the webhook and saves; the URL is sealed
  // here, so the settings never hold it in the clear. Throws KeyNotAtHand
  // (nothing changed) while key_trouble() is not empty. False when the save
  // failed (see last_save_error).
  bool save_webhook_setting(const std::optional<WebhookSetting>& setting);
  // Which alert kinds are told and how gravely; a file without them (or
  // with members of another type) reads as every kind, the rules' own.
  AlertChoiceSetting alert_choices() const;
  // Replaces them and saves (the block's other members stay); false when
  // the save failed.
  bool save_alert_choices(const AlertChoiceSetting& choices);

  // See AccountManager::add_account.
  bool add_account(const std::string& name, const std::string& wallet_address, std::string_view private_key,
                   const std::string& chain, const std::string& proxy, bool save);
  // Removes the first record with that wallet and saves (unless `save` is
  // false); false when none.
  bool remove_account(const std::string& wallet_address, bool save = true);
  std::optional<AccountInfo> get_account(const std::string& wallet_address) const;
  std::vector<AccountInfo> get_all_accounts() const;
  std::vector<AccountInfo> get_active_accounts() const;
  // Changes the first record with that wallet in place (under the store's
  // lock; `change` must not call back into the store). False when none.
  bool update_account(const std::string& wallet_address, const std::function<void(AccountInfo&)>& change);
  // Clears every logged-in flag and saves; returns the number of accounts.
  std::size_t reset_all_account_status();

  // The key file's side of the records: see AccountManager.
  std::string key_trouble() const;
  bool unlock_key_file(std::string_view passphrase);
  void replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost);
  std::vector<AccountInfo> forget_locked_values();

 private:
  AccountInfo* find_account(const std::string& wallet_address);  // under mutex_
  const AccountInfo* find_account(const std::string& wallet_address) const;
  std::string key_trouble_locked() const;  // under mutex_
  // Writes the file; throws on failure. Under save_mutex_.
  void write_accounts();

  const std::filesystem::path storage_file_;
  AccountSecrets secrets_;

  std::mutex save_mutex_;  // one save at a time, each writing the newest state
  mutable std::mutex mutex_;
  std::vector<AccountInfo> accounts_;
  Json global_settings_ = Json::object();
  // Set when a file failed to load and could not be copied aside: saving
  // would destroy it, so saves are refused.
  std::string saves_blocked_;
  std::string load_problem_;
  std::string last_save_error_;
  KeyFileAtRead key_file_at_read_;
};

}  // namespace campaign_desk
