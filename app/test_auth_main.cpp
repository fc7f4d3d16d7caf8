// test_auth: signs one account in step by step, with a verdict for each step
// and a hint at the likely cause of the first failure; with --trade-check it
// then places one small post-only order, cancels it and confirms that it is
// gone. Never prints the key, the token, a signature or a proxy password.
#include <sodium.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <regex>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "app/auth_diagnosis.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/key_unlock.h"
#include "app/program_version.h"
#include "app/standard_streams.h"
#include "app/stop_signals.h"
#include "app/trade_check.h"
#include "common/console_output.h"
#include "common/process_hardening.h"
#include "common/text.h"
#include "exchange/standx_api.h"

namespace {

using namespace campaign_desk;
using namespace campaign_desk::app;

struct TradeCheckOptions {
  std::string account;  // non-empty: the check runs
  std::string qty = "0.001";
  bool yes = false;
};

// Says what the check will do and asks at the terminal. Nothing when it may
// go on; otherwise the exit code.
std::optional<int> confirm_trade_check(const EntryOptions& entry, const TradeCheckOptions& options,
                                       const TradeCheckSettings& settings) {
  const std::string exchange =
      entry.sandbox ? "内置沙盒交易所（无真实资金）"
                    : "交易所 " + exchange_settings_of(entry).perps_origin + "（真实资金）";
  print_line(trade_check_plan_text(options.account, exchange, settings));
  if (options.yes) return std::nullopt;
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "test_auth: 交易预检需要确认：加 --yes，或在终端运行；未下任何订单" << std::endl;
    return kExitUsage;
  }
  std::cerr << "输入 yes 确认下单：" << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  if (trim(answer) == "yes") return std::nullopt;
  print_line("已取消；未下任何订单");
  return kExitFailure;
}

int run_trade_check(AuthDiagnosis& diagnosis, const TradeCheckSettings& settings, const StopSignals& signals) {
  const std::shared_ptr<StandXAPI> api = diagnosis.client();
  OrderCancels cancels{
      [api](const Json& order_id) { return api->cancel_order(order_id); },
      // The batch endpoint of cancel_all_orders, with the given ids only.
      [api](const Json& order_ids) {
        Json payload = Json::object();
        payload["order_id_list"] = order_ids;
        return api->_request("POST", "/api/cancel_orders", payload);
      }};
  print_line("");
  print_line("🔄 交易预检：下单、查找、撤单");
  TradeCheck check(*api, std::move(cancels), settings,
                   [](const StepReport& step) { print_line(step_report_text(step, TradeCheck::kStepCount)); });
  check.set_scrubber([&diagnosis](std::string text) { return diagnosis.scrubbed(std::move(text)); });
  check.set_stop_requested([&signals] { return signals.wait_for_stop(std::chrono::steady_clock::now()); });
  // A second signal ends the process at once: the order it may leave is named.
  signals.on_immediate_exit([&check] {
    if (const std::string outstanding = check.outstanding_text(); !outstanding.empty()) print_line(outstanding);
  });
  struct Unhook {
    const StopSignals& signals;
    ~Unhook() { signals.on_immediate_exit({}); }
  } unhook{signals};
  const TradeCheckOutcome outcome = check.run();
  print_line(trade_check_summary_text(outcome));
  switch (outcome.verdict) {
    case TradeCheckOutcome::Verdict::passed:
      return kExitOk;
    case TradeCheckOutcome::Verdict::failed:
      return kExitFailure;
    case TradeCheckOutcome::Verdict::left_behind:
      return kExitLeftBehind;
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  campaign_desk::harden_process();  // before any secret is read
  campaign_desk::ignore_broken_pipe_signal();
  campaign_desk::app::use_standard_streams();
  EntryOptions entry;
  std::string account;
  TradeCheckOptions trade;

  CLI::App cli{"test_auth: checks each step of an account's sign-in on its own and names the likely cause of a failure.\n"
               "Exit codes: 0 every step passed, 1 a step failed, 2 bad usage; --trade-check: 4 an order of the check "
               "may remain on the exchange."};
  CLI::Option* positional = cli.add_option(
      "account", account,
      "wallet address or account name from the accounts file (optional when the file holds one account; "
      "with --sandbox the first account)");
  CLI::Option* trade_check =
      cli.add_option("--trade-check", trade.account,
                     "after the sign-in, place ONE smallest-size post-only buy 5 % below the mark price on BTC-USD, "
                     "find it, cancel it and confirm that none remains (asks first; ACCOUNT: wallet address or name)")
          ->type_name("ACCOUNT")
          ->excludes(positional);
  cli.add_option("--trade-check-qty", trade.qty, "the order size of --trade-check (default 0.001)")
      ->needs(trade_check)
      ->check([](const std::string& text) {
        static const std::regex decimal("[0-9]+(\\.[0-9]+)?");
        if (!std::regex_match(text, decimal) || std::stod(text) <= 0) return std::string("a positive decimal number");
        return std::string();
      });
  cli.add_flag("--yes", trade.yes, "place the order of --trade-check without asking")->needs(trade_check);
  add_entry_options(cli, entry);
  cli.set_version_flag("--version", version_text("test_auth"));
  if (const auto exit_code = parse_command_line(cli, argc, argv)) return *exit_code;

  try {
    TradeCheckSettings trade_settings;
    trade_settings.qty = trade.qty;
    // Stop signals are taken by a watcher thread from here on, so that a stop
    // during the check still cancels its order: before any other thread starts.
    std::optional<StopSignals> signals;
    if (!trade.account.empty()) {
      account = trade.account;
      if (const auto exit_code = confirm_trade_check(entry, trade, trade_settings)) return *exit_code;
      signals.emplace();
    }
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
      if (signals) return run_trade_check(diagnosis, trade_settings, *signals);
      return kExitOk;
    }
    print_line(fmt::format("⛔ 诊断在第 {} 步停止", stopped_at));
    if (signals) print_line("⏭️ 交易预检跳过：登录检查未通过，未下任何订单");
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
