#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_info.h"
#include "accounts/key_vault.h"
#include "common/json.h"

namespace campaign_desk {

// A secret cannot be sealed: some account holds a value sealed under a key
// that is not at hand (the key file is missing, locked by its passphrase or
// not the one that sealed it), and sealing under another key would leave the
// file needing two keys. The text names the key file and how to proceed.
class KeyNotAtHand : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the key file was like when the accounts were read from the file.
struct KeyFileAtRead {
  bool mode_loose = false;            // group or others had access: narrowed at the next save
  bool waits_for_passphrase = false;  // wrapped, and its passphrase not given yet
};

// How the accounts file's secrets (wallet keys, proxy URLs with a password)
// are kept: sealed with the KeyVault of the key file, the same sealed bytes
// written again while a value is unchanged, nothing new sealed while some
// value needs another key, and the master key replaced around a rewrite of
// the accounts file. Knows nothing of the file itself (see AccountStore).
class AccountSecrets {
 public:
  // The steps of a master key's replacement, each durable on disk when an
  // observer hears of it. Tests end the process there (a crash) or throw (a
  // failure of what follows).
  enum class ReplacementStep { key_file_with_both_keys, accounts_sealed_anew, key_file_with_new_key };

  explicit AccountSecrets(std::filesystem::path key_file) : vault_(std::move(key_file)) {}

  const std::filesystem::path& key_file() const { return vault_.key_file(); }
  // Opens the sealed values of the file being read.
  KeyVault& vault() { return vault_; }

  // Before the accounts file is read: prints a line when the key file's
  // access is too wide (as ssh does with its keys).
  KeyFileAtRead look_at_key_file();
  // After a successful write: owner-only access again. Returns whether the
  // access is still too wide.
  bool narrow_key_file_mode();

  // Why no new secret can be sealed under the key at hand ("" when it can):
  // some of `accounts` holds a value that does not open with it.
  std::string trouble(const std::vector<AccountInfo>& accounts, const KeyFileAtRead& key_file) const;
  // The record as the file holds it: its secrets sealed. The form last
  // written is kept (and written again) while its value is unchanged; a new
  // one is sealed only when `trouble` is empty, else KeyNotAtHand.
  Json file_dict(AccountInfo& account, const std::string& trouble);
  // A secret of the global settings (the webhook URL, which may hold a bot
  // token), sealed like a proxy password; KeyNotAtHand while `trouble` is not
  // empty. Opening throws ProtectedValueError.
  std::string seal_setting(std::string_view clear, const std::string& trouble);
  std::string open_setting(std::string_view sealed);
  // Before a write: the global settings' sealed values that open only under a
  // key being replaced are sealed anew under the current one (kept as they
  // are while `trouble` is not empty or they do not open).
  void reseal_settings(Json& global_settings, const std::string& trouble);
  // Drops the values of a locked record that cannot be opened.
  static void forget_locked_values(AccountInfo& account);
  // Whether a proxy URL carries a user name or password (and so is sealed in the file).
  static bool proxy_is_secret(const std::string& proxy);

  bool needs_passphrase() { return vault_.needs_passphrase(); }
  bool has_passphrase() { return vault_.has_passphrase(); }
  bool unlock(std::string_view passphrase) { return vault_.unlock(passphrase); }
  bool passphrase_matches(std::string_view passphrase) { return vault_.passphrase_opens(passphrase); }

  // A fresh master key, wrapped under `passphrase` or written plain, with
  // `rewrite` (which writes every sealed value anew, throwing on a failure)
  // as the middle of KeyVault::begin_key_replacement's three steps. When that
  // middle fails, `failed` hears of it and the old key file is put back
  // before the error goes on. A replacement left half done by an earlier
  // process is finished first.
  void replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost,
                          const std::function<void()>& rewrite, const std::function<void(const std::string&)>& failed);
  // After a save that sealed every value under the current key: ends a
  // replacement left half done. A failure is logged (the next save tries again).
  void finish_pending_replacement();
  void set_replacement_observer(std::function<void(ReplacementStep)> observer) {
    replacement_observer_ = std::move(observer);
  }

 private:
  void finish_key_replacement();
  void step_done(ReplacementStep step);

  KeyVault vault_;
  std::function<void(ReplacementStep)> replacement_observer_;
};

}  // namespace campaign_desk
