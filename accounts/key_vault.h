#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace campaign_desk {

// A protected value that cannot be turned back into its clear text: the key
// file is missing, damaged or not the one the value was sealed with, or the
// value itself is damaged. The text names the cause and the key file.
class ProtectedValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Seals the secrets of the accounts file (wallet keys, proxy URLs with a
// password) with XChaCha20-Poly1305 under a 32-byte master key. The master key
// lives in a key file of its own, made on first need, readable by the owner
// only. A sealed value reads "enc:v1:" + Base64(nonce ‖ ciphertext); the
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

  // Creates the key file when it does not exist yet; throws std::runtime_error
  // when it cannot be read or written.
  std::string seal(std::string_view clear, std::string_view associated_data);

  // Throws ProtectedValueError; never creates a key file.
  std::string open(std::string_view sealed, std::string_view associated_data);

 private:
  using MasterKey = std::array<std::uint8_t, 32>;

  // The master key, read from the key file once; made when `create` is set
  // and no file exists.
  const MasterKey& master_key(bool create);
  std::optional<MasterKey> read_key_file() const;
  void create_key_file();

  const std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<MasterKey> key_;
};

}  // namespace campaign_desk
