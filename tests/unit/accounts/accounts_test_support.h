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

// The strategy tab's default global settings, as the eight keys of the
// accounts file's settings block.
inline Json global_settings() {
  return Json{{"bps_target", 5.0},     {"order_size", "0.0050"},       {"leverage", 10},
              {"reorder_interval", 0}, {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 300},
              {"reorder_delay", 30},   {"volatility_threshold", 6.0}};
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
