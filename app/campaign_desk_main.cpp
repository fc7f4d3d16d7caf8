// campaign_desk: runs the quoting engine for a few demo wallets against the
// embedded sandbox exchange (or against the origins configured), printing each
// account's user log until Ctrl+C, then stops every account and cancels its
// orders. The window and the accounts file take over from this runner.
#include <sodium.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "common/console_output.h"
#include "common/open_file_limit.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/exchange_settings.h"
#include "exchange/standx_api.h"
#include "sandbox/sandbox_exchange.h"

namespace {

using namespace campaign_desk;

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// A fresh wallet key that exists only in this process.
std::string random_wallet_key() {
  for (;;) {
    unsigned char seed[32];
    randombytes_buf(seed, sizeof seed);
    std::string key = crypto::hex_encode(seed, sizeof seed);
    sodium_memzero(seed, sizeof seed);
    try {
      crypto::evm_address(key);  // rejects the rare value outside the curve order
      return key;
    } catch (const std::invalid_argument&) {
    }
  }
}

struct DemoAccount {
  std::string name;
  std::shared_ptr<StandXAuthFixed> auth;
  std::shared_ptr<StandXAPI> api;
  std::unique_ptr<DualCampaignGrinder> grinder;
};

std::unique_ptr<DemoAccount> sign_in_demo_account(const std::string& name, const ExchangeSettings& settings) {
  const std::string key = random_wallet_key();
  auto account = std::make_unique<DemoAccount>();
  account->name = name;
  account->auth = std::make_shared<StandXAuthFixed>(crypto::evm_address(key), key, std::nullopt, settings);
  account->auth->authenticate();
  account->api = std::make_shared<StandXAPI>(account->auth);
  account->grinder = std::make_unique<DualCampaignGrinder>(account->api, name);
  account->grinder->set_log_callback(
      [name](const std::string& message) { print_line(fmt::format("[{}] [{}] {}", local_time_now(), name, message)); });
  account->grinder->fetch_maker_points();
  account->grinder->fetch_maker_hours();
  return account;
}

}  // namespace

int main(int argc, char** argv) {
  std::string perps_origin;
  std::string offchain_origin;
  std::string ca_file;
  int demo_accounts = 2;
  CLI::App app{"campaign_desk: maker-reward quoting for StandX accounts (runs against a local sandbox exchange by default)"};
  app.add_option("--perps-origin", perps_origin, "perpetuals origin https://host[:port] (default: embedded sandbox)");
  app.add_option("--offchain-origin", offchain_origin, "off-chain origin https://host[:port] (default: embedded sandbox)");
  app.add_option("--ca-file", ca_file, "extra trusted CA certificate (PEM)");
  app.add_option("--demo-accounts", demo_accounts, "how many demo wallets to run")->check(CLI::Range(1, 50));
  CLI11_PARSE(app, argc, argv);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread from here on leaves them to sigwait

  raise_open_file_limit();  // connections of many accounts, and of the embedded sandbox
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    ExchangeSettings settings = ExchangeSettings::from_environment();
    const bool configured = !perps_origin.empty() || !offchain_origin.empty() ||
                            std::getenv("CAMPAIGN_DESK_PERPS_ORIGIN") || std::getenv("CAMPAIGN_DESK_OFFCHAIN_ORIGIN");
    std::unique_ptr<sandbox::SandboxExchange> embedded;
    if (configured) {
      if (!perps_origin.empty()) settings.perps_origin = perps_origin;
      if (!offchain_origin.empty()) settings.offchain_origin = offchain_origin;
      if (!ca_file.empty()) settings.ca_file = ca_file;
    } else {
      embedded = std::make_unique<sandbox::SandboxExchange>();
      settings.perps_origin = embedded->perps_origin();
      settings.offchain_origin = embedded->offchain_origin();
      settings.ca_file = embedded->ca_file();
      print_line("🧪 Embedded sandbox exchange (no real money): " + settings.perps_origin);
    }
    set_exchange_settings(settings);
    settings = current_exchange_settings();

    std::vector<std::unique_ptr<DemoAccount>> accounts;
    for (int i = 1; i <= demo_accounts; ++i) {
      const std::string name = fmt::format("demo-{}", i);
      try {
        accounts.push_back(sign_in_demo_account(name, settings));
        print_line(fmt::format("✅ {} logged in: {}", name, accounts.back()->auth->wallet_address()));
      } catch (const std::exception& error) {
        print_line(fmt::format("❌ {} login failed: {}", name, error.what()));
      }
    }
    for (auto& account : accounts) account->grinder->start();
    print_line("Running; stop with Ctrl+C");

    int received = 0;
    sigwait(&signals, &received);
    print_line("🛑 Stopping every account...");
    for (auto& account : accounts) account->grinder->stop();
    for (auto& account : accounts) account->grinder->join_worker();
    accounts.clear();
    if (embedded) embedded->stop();
  } catch (const std::exception& error) {
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
