// Running campaign_desk and test_auth as child processes against a sandbox
// exchange in the test's process, over real TLS on loopback.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_manager.h"
#include "common/json.h"
#include "exchange/crypto/evm.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

// build/app/<name>, next to build/tests/<this test program>.
inline std::string program_path(const std::string& name) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "app" / name).string();
}

// The exchange settings of the environment must not leak into the programs.
inline ChildOptions program_options(const std::string& out_file, const std::string& err_file,
                                    std::optional<std::string> stdin_text = std::nullopt) {
  ChildOptions options;
  options.stdout_file = out_file;
  options.stderr_file = err_file;
  options.stdin_text = std::move(stdin_text);
  options.environment = {{"CAMPAIGN_DESK_PERPS_ORIGIN", ""}, {"CAMPAIGN_DESK_OFFCHAIN_ORIGIN", ""},
                         {"CAMPAIGN_DESK_CA_FILE", ""}, {"REAL_EXEC_DIR", ""}};
  return options;
}

struct ProgramResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end with its output captured in files of `dir`.
inline ProgramResult run_program(const std::vector<std::string>& argv, const std::string& dir,
                                 std::optional<std::string> stdin_text = std::nullopt,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                 const std::map<std::string, std::string>& environment = {}) {
  static int runs = 0;
  const std::string base = dir + "/run" + std::to_string(++runs);
  ProgramResult result;
  ChildOptions options = program_options(base + ".out", base + ".err", std::move(stdin_text));
  for (const auto& [name, value] : environment) options.environment[name] = value;
  result.exit_code = run_to_exit(argv, options, timeout);
  result.out = read_text_file(base + ".out");
  result.err = read_text_file(base + ".err");
  return result;
}

// A test wallet: a valid key (not a secret) and its EIP-55 address.
struct TestWallet {
  std::string key;  // 64 hex digits, no "0x"
  std::string address;
};

inline TestWallet test_wallet(int index) {
  char key[65];
  std::snprintf(key, sizeof key, "%060x%04x", 0xd35c, index);
  return TestWallet{key, crypto::eip55_checksum_address(crypto::evm_address(key))};
}

// A sandbox whose BTC-USD mark stands still at 100,000, so that quotes rest
// where they were placed.
inline std::unique_ptr<sandbox::SandboxExchange> still_sandbox(sandbox::SandboxSettings settings = {}) {
  settings.volatility_bps = 0;
  auto exchange = std::make_unique<sandbox::SandboxExchange>(settings);
  exchange->set_mark_price("BTC-USD", 100000.0);
  return exchange;
}

// The sandbox's origins and CA as the programs' options.
inline std::vector<std::string> exchange_args(const sandbox::SandboxExchange& exchange) {
  return {"--perps-origin", exchange.perps_origin(), "--offchain-origin", exchange.offchain_origin(), "--ca-file",
          exchange.ca_file()};
}

inline std::vector<std::string> operator+(std::vector<std::string> left, const std::vector<std::string>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// The bearer tokens and wallet signatures the sandbox saw (its raw request
// record must be on): what no output may show.
inline std::vector<std::string> issued_secrets(sandbox::SandboxExchange& exchange) {
  std::vector<std::string> secrets;
  for (auto* server : {&exchange.perps_server(), &exchange.offchain_server()}) {
    for (const auto& request : server->requests()) {
      const std::string authorization = request.header("Authorization");
      if (authorization.rfind("Bearer ", 0) == 0) secrets.push_back(authorization.substr(7));
      if (request.target.rfind("/v1/offchain/login", 0) == 0) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("signature")) {
          const std::string signature = body["signature"].get<std::string>();
          secrets.push_back(signature.rfind("0x", 0) == 0 ? signature.substr(2) : signature);
        }
      }
    }
  }
  return secrets;
}

// Every secret that appears in the text (empty when none does).
inline std::vector<std::string> leaked(const std::string& text, const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  for (const auto& secret : secrets)
    if (!secret.empty() && text.find(secret) != std::string::npos) found.push_back(secret);
  return found;
}

}  // namespace campaign_desk::testing
