#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "accounts/secret_text.h"
#include "app/entry_options.h"

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::app {

// The key file's passphrase could not be had, or was wrong: the entry ends
// with exit code 2 and has written nothing.
class KeyUnlockError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The environment variable naming a file that holds the passphrase, and the
// name of the systemd credential that holds it.
inline constexpr const char* kPassphraseFileVariable = "CAMPAIGN_DESK_PASSPHRASE_FILE";
inline constexpr const char* kPassphraseCredential = "campaign_desk_passphrase";

// The passphrase from the first source that is set, in this order:
// --passphrase-file, the file named by CAMPAIGN_DESK_PASSPHRASE_FILE, the
// systemd credential $CREDENTIALS_DIRECTORY/campaign_desk_passphrase. Never a
// command-line or environment value holding the passphrase itself. Nothing
// when none is set; throws KeyUnlockError when the one set cannot be read.
std::optional<SecretText> passphrase_from_files(const EntryOptions& options);

// What unlock_key_file does when no file names the passphrase.
enum class WithoutPassphraseFile {
  prompt,       // asks at a terminal (echo off, three tries); refuses elsewhere
  leave_locked  // returns with the key file still locked (the window asks in a dialog)
};

// Opens the store's key file when it is wrapped with a passphrase: from
// passphrase_from_files, else as `otherwise` says. Throws KeyUnlockError when
// the passphrase is wrong or cannot be had. Does nothing for a plain key
// file.
void unlock_key_file(AccountManager& manager, const EntryOptions& options,
                     WithoutPassphraseFile otherwise = WithoutPassphraseFile::prompt);

}  // namespace campaign_desk::app
