// --headless: demo wallets quoting against the embedded sandbox exchange (or
// the origins configured), printing each account's user log until SIGINT or
// SIGTERM, then every account stops and cancels its orders.
#include <sodium.h>

#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/demo_wallets.h"
#include "app/entry_points.h"
#include "common/console_output.h"
#include "common/open_file_limit.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/standx_api.h"
#include "sandbox/sandbox_exchange.h"

namespace campaign_desk::app {
namespace {

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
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

void add_headless_options(CLI::App& app, HeadlessOptions& options) {
  app.add_option("--demo-accounts", options.demo_accounts, "headless demo: this many fresh random wallets, no file")
      ->check(CLI::Range(1, 1000));
}

int run_headless(const EntryOptions& entry, const HeadlessOptions& options) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread from here on leaves them to sigwait

  raise_open_file_limit();  // connections of many accounts, and of the embedded sandbox
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  ExchangeSettings settings = exchange_settings_of(entry);
  const bool configured = !entry.perps_origin.empty() || !entry.offchain_origin.empty() ||
                          std::getenv("CAMPAIGN_DESK_PERPS_ORIGIN") || std::getenv("CAMPAIGN_DESK_OFFCHAIN_ORIGIN");
  std::unique_ptr<sandbox::SandboxExchange> embedded;
  if (entry.sandbox || !configured) {
    embedded = std::make_unique<sandbox::SandboxExchange>();
    settings.perps_origin = embedded->perps_origin();
    settings.offchain_origin = embedded->offchain_origin();
    settings.ca_file = embedded->ca_file();
    print_line("🧪 Embedded sandbox exchange (no real money): " + settings.perps_origin);
  }
  set_exchange_settings(settings);

  std::vector<std::unique_ptr<DemoAccount>> accounts;
  for (int i = 1; i <= std::max(options.demo_accounts, 1); ++i) {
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
  return kExitOk;
}

}  // namespace campaign_desk::app
