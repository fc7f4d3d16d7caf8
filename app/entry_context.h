#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/entry_options.h"
#include "app/key_unlock.h"
#include "app/sandbox_mode.h"
#include "common/pid_lock_file.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::app {

// An accounts file that did not load: the entry refuses it (exit code 2), so
// that nothing is written over what it holds.
class UnreadableStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Another process holds the data folder (a window, a headless run or an
// account command that writes), or its lock file cannot be had: the entry
// says so and ends with exit code 2.
class DataFolderHeld : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How an entry opens the accounts store.
struct StoreOpening {
  // Without a passphrase file: a prompt at a terminal, or (the window) the
  // key file left locked for a dialog.
  WithoutPassphraseFile without_passphrase_file = WithoutPassphraseFile::prompt;
  // Throw UnreadableStore for a file that did not load; else the store
  // carries on empty and says why in load_problem().
  bool refuse_unreadable = true;
};

// What a command-line entry works on, from its entry options: the data
// directory and the exchange, whose settings are read once here (options
// over the environment) and handed down. With --sandbox that is the
// sandbox's own data folder and, when the entry talks to an exchange, the
// embedded sandbox running in this process for as long as the object lives.
class EntryContext {
 public:
  enum class Exchange { not_needed, needed };

  // Throws std::invalid_argument on an origin that is not https.
  EntryContext(const EntryOptions& options, Exchange exchange);
  ~EntryContext();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const EntryOptions& options() const { return options_; }
  std::filesystem::path accounts_file() const;
  // Only meaningful when the exchange was needed.
  const ExchangeSettings& exchange_settings() const { return settings_; }
  // The embedded sandbox, when running.
  SandboxMode* sandbox() const { return sandbox_.get(); }

  // The store of the accounts file: logins go to this context's exchange
  // (none when it was not needed), the key file is unlocked (KeyUnlockError
  // when it cannot be), and in the embedded sandbox the first run gets its
  // demo accounts.
  std::shared_ptr<AccountManager> open_store(StoreOpening how = {}) const;

  // The data folder's lock, for an entry that quotes or writes the accounts
  // file; hold it for the whole run. Throws DataFolderHeld when another
  // process holds it. Nothing when the folder does not exist (nothing there
  // to guard; an entry that writes creates the folder first).
  std::optional<PidLockFile> hold_data_folder() const;

 private:
  EntryOptions options_;
  Exchange exchange_;
  std::filesystem::path data_dir_;
  ExchangeSettings settings_;
  std::unique_ptr<SandboxMode> sandbox_;
};

}  // namespace campaign_desk::app
