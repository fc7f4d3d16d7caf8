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
};

// Throws KeyFileError.
KeyFileContent parse_key_file(std::string_view text);

// The master key of a passphrase-wrapped file, or an empty buffer when the
// passphrase is wrong. Throws KeyFileError when the kind is not passphrase.
crypto::LockedBytes open_wrapped_key(const KeyFileContent& content, std::string_view passphrase);

// The text of a key file holding `master_key` in clear.
std::string plain_key_file_text(const crypto::LockedBytes& master_key);
// The text of a key file holding `master_key` sealed under `passphrase`.
std::string wrapped_key_file_text(const crypto::LockedBytes& master_key, std::string_view passphrase,
                                  PassphraseCost cost = PassphraseCost::standard());

}  // namespace campaign_desk
