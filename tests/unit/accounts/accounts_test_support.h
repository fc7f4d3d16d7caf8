#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "accounts/account_manager.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A SessionFactory that fails every login: for store tests that never sign in.
class NoLogins : public SessionFactory {
 public:
  LoginObjects log_in(const LoginCredentials&, std::string&) override { throw std::runtime_error("no logins here"); }
};

// A data folder with an accounts file path in it.
struct StoreFolder {
  TempDir dir;
  std::filesystem::path file = std::filesystem::path(dir.path()) / "accounts.json";
  std::filesystem::path key_file = std::filesystem::path(dir.path()) / "accounts.key";

  std::unique_ptr<AccountManager> open() const {
    return std::make_unique<AccountManager>(file, std::make_shared<NoLogins>());
  }
};

}  // namespace campaign_desk::testing
