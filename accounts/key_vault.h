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
// Setting, changing or removing the passphrase replaces the master key (see
// begin_key_replacement), so that no earlier copy of the key file opens what
// is sealed afterwards.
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
  // Replacing the master key: a fresh one, wrapped under `passphrase` or
  // plain (nothing). Step one of three, the caller doing the middle one:
  //   1. begin_key_replacement: the key file (atomically, 0600) holds the new
  //      key and the old one sealed under it (version 2). In memory the new
  //      key seals, and a value opens under either.
  //   2. the caller rewrites every sealed value under the new key.
  //   3. finish_key_replacement: the key file holds the new key alone
  //      (version 1) and the old key leaves memory.
  // Each step replaces one file by rename, so a reader finds one of four
  // states, each whole: old key file and old values; new file with the old
  // key inside and old values; the same with new values; new file alone and
  // new values. Every state opens with exactly one passphrase (the old one
  // before step 1, the new one after), and from step 1 on a copy of the old
  // key file opens nothing that step 2 wrote. A file left between steps 1
  // and 3 (a crash) reads as it is, and the next replacement of the values
  // finishes it (see replacement_pending).
  //
  // Throws ProtectedValueError when the key is not at hand (with
  // `may_create`, a missing key file is no trouble: there is nothing to
  // replace), std::system_error when writing fails (nothing changed).
  void begin_key_replacement(std::optional<std::string_view> passphrase, PassphraseCost cost, bool may_create);
  // Throws std::system_error when writing fails: the key file then keeps the
  // old key inside, and the replacement stays pending.
  void finish_key_replacement();
  // Undoes step one when step two failed: the key file as it was before and
  // the old key in use again. Throws std::system_error when writing fails;
  // the replacement then stays pending (the new passphrase opens the store).
  void abandon_key_replacement();
  // The key in memory came with an old key beside it: a replacement begun
  // and not finished, in this process or one that ended between the steps.
  bool replacement_pending();

  // The key file's permission bits when group or others have any access.
  std::optional<mode_t> loose_mode() const;
  // Puts the key file back to owner-only access.
  void tighten_mode();

  // Creates the key file when it does not exist yet and `may_create` is set;
  // throws ProtectedValueError when the key is not at hand, std::runtime_error
  // when the file cannot be written.
  std::string seal(std::string_view clear, std::string_view associated_data, bool may_create = true);

  // Throws ProtectedValueError; never creates a key file. Opens under the
  // current key, or under the old one while a replacement is pending; with
  // `current_key_only`, under the current key alone (the test of whether a
  // stored form may be written again as it is).
  std::string open(std::string_view sealed, std::string_view associated_data, bool current_key_only = false);

 private:
  // The master key (sealed against access), read from the key file once;
  // made when `create` is set and no file exists. Under mutex_.
  const crypto::LockedBytes& master_key(bool create);
  // The key file's content, or nothing when there is none. Under mutex_.
  std::optional<KeyFileContent> read_key_file() const;
  void create_key_file();
  // Takes the file's key (and the old key a version 2 file carries).
  void keep_key(crypto::LockedBytes key, const KeyFileContent& content);
  // Writes `text` (key material) and wipes it, also on a failure.
  void rewrite_key_file(std::string text);

  const std::filesystem::path key_file_;
  std::mutex mutex_;
  crypto::LockedBytes key_;
  crypto::LockedBytes previous_;  // while a replacement is pending
  // The key file's text before a replacement began, to put back if it is
  // abandoned; empty when there was no key file.
  crypto::LockedBytes before_replacement_;
  bool replacing_ = false;  // begun in this process, neither finished nor abandoned
};

}  // namespace campaign_desk
