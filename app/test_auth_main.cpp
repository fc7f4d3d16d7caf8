// test_auth: signs one account in step by step, with a verdict for each step
// and a hint at the likely cause of the first failure. Never prints the key,
// the token, a signature or a proxy password.
#include <sodium.h>

#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "app/auth_diagnosis.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/key_unlock.h"
#include "app/program_version.h"
#include "common/console_output.h"
#include "common/process_hardening.h"

int main(int argc, char** argv) {
  campaign_desk::harden_process();  // before any secret is read
  campaign_desk::ignore_broken_pipe_signal();
  using namespace campaign_desk;
  using namespace campaign_desk::app;
  EntryOptions entry;
  std::string account;

  CLI::App cli{"test_auth: checks each step of an account's sign-in on its own and names the likely cause of a failure.\n"
               "Exit codes: 0 every step passed, 1 a step failed, 2 bad usage."};
  cli.add_option("account", account,
                 "wallet address or account name from the accounts file (optional when the file holds one account; "
                 "with --sandbox the first account)");
  add_entry_options(cli, entry);
  cli.set_version_flag("--version", version_text("test_auth"));
  if (const auto exit_code = parse_command_line(cli, argc, argv)) return *exit_code;

  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    const EntryContext context(entry, EntryContext::Exchange::needed);
    const ExchangeSettings& settings = context.exchange_settings();
    if (context.sandbox()) {  // the first run's demo accounts, and the first of them by default
      const auto manager = context.open_store(StoreOpening{.refuse_unreadable = false});
      const auto accounts = manager->get_all_accounts();
      if (account.empty() && !accounts.empty()) account = accounts.front().wallet_address;
    }

    print_line("🔍 test_auth：逐步检查账户登录");
    print_line(fmt::format("   交易所: {} | {}{}", settings.perps_origin, settings.offchain_origin,
                           settings.ca_file.empty() ? "" : " | CA 文件 " + settings.ca_file));
    if (context.sandbox()) print_line("   🧪 内置沙盒交易所（无真实资金）");

    int stopped_at = 0;
    AuthDiagnosis diagnosis(context.accounts_file(), account, settings, [&](const StepReport& step) {
      print_line(step_report_text(step, AuthDiagnosis::kStepCount));
      if (step.verdict == StepReport::Verdict::failed) stopped_at = step.number;
    });
    bool no_passphrase = false;
    diagnosis.set_store_opener([&](AccountManager& manager) {
      try {
        unlock_key_file(manager, entry);
      } catch (const KeyUnlockError&) {
        no_passphrase = true;
        throw;
      }
    });
    if (diagnosis.run()) {
      print_line(fmt::format("✅ 全部 {} 步通过：该账户可以登录和交易", AuthDiagnosis::kStepCount));
      return kExitOk;
    }
    print_line(fmt::format("⛔ 诊断在第 {} 步停止", stopped_at));
    return no_passphrase ? kExitUsage : kExitFailure;
  } catch (const KeyUnlockError& error) {
    std::cerr << "test_auth: " << error.what() << std::endl;
    return kExitUsage;
  } catch (const std::invalid_argument& error) {  // an origin that is not https
    std::cerr << "test_auth: " << error.what() << std::endl;
    return kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << "test_auth: " << error.what() << std::endl;
    return kExitFailure;
  }
}
