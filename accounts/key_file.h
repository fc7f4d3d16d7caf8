#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exchange/crypto/locked_bytes.h"

namespace campaign_desk {

// The key file's text. The first line names the format and its version:
//
//   campaign_desk key file v1
//   kind: plain                      kind: passphrase
//   key: <Base64 master key>         kdf: argon2id
//                                    salt: <Base64>
//                                    opslimit: <n>
//                                    memlimit: <bytes>
//                                    nonce: <Base64>
//                                    sealed_key: <Base64>
//
// "passphrase" holds the master key sealed (XChaCha20-Poly1305) under a key
// derived from the passphrase with Argon2id. A file of one Base64 line is the
// first form, from before the format had a name, and reads as "plain".
//
// Version 2 is version 1 with one more line, "previous_key: <Base64>": the
// master key being replaced, sealed under the new one, while the accounts
// file may still hold values sealed under it (see KeyVault's key
// replacement). A program that knows only version 1 refuses such a file
// instead of taking it for a finished one.

inline constexpr std::size_t kMasterKeySize = 32;

// The key file cannot be taken: damaged, or a version this program does not
// know. The text names the cause, never the file's content.
class KeyFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Argon2id cost of a passphrase-wrapped key.
struct PassphraseCost {
  std::uint64_t opslimit;
  std::size_t memlimit;
  static PassphraseCost standard();  // libsodium's "interactive" limits
  static PassphraseCost lowest();    // its minimum, for tests
};

// A key file as read.
struct KeyFileContent {
  enum class Kind { plain, passphrase };
  Kind kind = Kind::plain;
  crypto::LockedBytes master_key;  // plain: the key
  // passphrase: what opening it needs
  std::string salt;
  PassphraseCost cost{};
  std::string nonce;
  std::string sealed_key;
  // Version 2: nonce ‖ the previous master key sealed under this one.
  std::string previous_key;
};

// Throws KeyFileError.
KeyFileContent parse_key_file(std::string_view text);

// The master key of a passphrase-wrapped file, or an empty buffer when the
// passphrase is wrong. Throws KeyFileError when the kind is not passphrase.
crypto::LockedBytes open_wrapped_key(const KeyFileContent& content, std::string_view passphrase);

// The previous master key a version 2 file carries, opened with the file's
// own master key; an empty buffer when there is none or it does not open.
crypto::LockedBytes open_previous_key(const KeyFileContent& content, const crypto::LockedBytes& master_key);

// The text of a key file holding `master_key` in clear; with `previous`, that
// key too, sealed under `master_key` (version 2).
std::string plain_key_file_text(const crypto::LockedBytes& master_key, const crypto::LockedBytes* previous = nullptr);
// The text of a key file holding `master_key` sealed under `passphrase`; with
// `previous` as above.
std::string wrapped_key_file_text(const crypto::LockedBytes& master_key, std::string_view passphrase,
                                  PassphraseCost cost = PassphraseCost::standard(),
                                  const crypto::LockedBytes* previous = nullptr);
// The text of a key file as read, without its previous key (version 1):
// what finishes a replacement, the passphrase's wrapping kept as it is.
std::string key_file_text_without_previous(const KeyFileContent& content);

}  // namespace campaign_desk
