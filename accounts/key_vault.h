#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "accounts/key_file.h"
#include "exchange/crypto/locked_bytes.h"

namespace campaign_desk {

// A protected value that cannot be turned back into its clear text: the key
// file is missing, damaged, still locked by its passphrase or not the one the
// value was sealed with, or the value itself is damaged. The text names the
// cause and the key file.
class ProtectedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seals the secrets of the accounts file (wallet keys, proxy URLs with a
// password) with XChaCha20-Poly1305 under a 32-byte master key. The master key
// lives in a key file of its own (see key_file.h), made on first need,
// readable by the owner only, optionally wrapped with a passphrase. In memory
// the master key sits in locked pages closed to every access between uses.
// A sealed value reads "enc:v1:" + Base64(nonce ‖ ciphertext); the
// associated data (the wallet address) binds it to its account.
class KeyVault {
 public:
  static constexpr std::string_view kPrefix = "enc:v1:";

  explicit KeyVault(std::filesystem::path key_file);
  ~KeyVault();
  KeyVault(const KeyVault&) = delete;
  KeyVault& operator=(const KeyVault&) = delete;

  const std::filesystem::path& key_file() const { return key_file_; }

  // Whether a stored text is in the sealed form (and so must be opened).
  static bool is_sealed(std::string_view text);

  bool key_file_exists() const;
  // The key file is wrapped with a passphrase (whether given yet or not).
  bool has_passphrase();
  // The key file is wrapped and its passphrase has not been given yet.
  bool needs_passphrase();
  // Opens a wrapped key file: false when the passphrase is wrong (nothing
  // changes). Throws ProtectedValueError when the file cannot be taken.
  bool unlock(std::string_view passphrase);
  // Whether `passphrase` opens the wrapped key file (nothing changes).
  bool passphrase_opens(std::string_view passphrase);
  // Rewrites the key file (atomically, 0600) with the master key wrapped
  // under `passphrase`, or in the plain form. Only the key file changes, and
  // the master key stays the same. Throws ProtectedValueError when the key
  // is not at hand, std::system_error when writing fails.
  // With `may_create`, a missing key file is made first (a passphrase set
  // before the first account).
  void set_passphrase(std::string_view passphrase, PassphraseCost cost = PassphraseCost::standard(),
                      bool may_create = false);
  void remove_passphrase();

  // The key file's permission bits when group or others have any access.
  std::optional<mode_t> loose_mode() const;
  // Puts the key file back to owner-only access.
  void tighten_mode();

  // Creates the key file when it does not exist yet and `may_create` is set;
  // throws ProtectedValueError when the key is not at hand, std::runtime_error
  // when the file cannot be written.
  std::string seal(std::string_view clear, std::string_view associated_data, bool may_create = true);

  // Throws ProtectedValueError; never creates a key file.
  std::string open(std::string_view sealed, std::string_view associated_data);

 private:
  // The master key (sealed against access), read from the key file once;
  // made when `create` is set and no file exists. Under mutex_.
  const crypto::LockedBytes& master_key(bool create);
  // The key file's content, or nothing when there is none. Under mutex_.
  std::optional<KeyFileContent> read_key_file() const;
  void create_key_file();
  void keep_key(crypto::LockedBytes key);
  // Writes `text` (key material) and wipes it, also on a failure.
  void rewrite_key_file(std::string text);

  const std::filesystem::path key_file_;
  std::mutex mutex_;
  crypto::LockedBytes key_;
};

}  // namespace campaign_desk
