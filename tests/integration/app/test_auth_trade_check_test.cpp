// test_auth --trade-check against the sandbox exchange: one post-only buy
// placed far below the mark, found, cancelled and confirmed gone; the
// account's own orders untouched; a missing answer field named; a refused
// order reported; a stop signal after the order still cancels it; no order
// without a confirmation.
#include <gtest/gtest.h>

#include <signal.h>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "exchange/standx_api.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using testing::ProgramResult;
using testing::operator+;
using testing::TestWallet;
using testing::test_wallet;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test runs the real test_auth program as a child process against a sandbox exchange living
// in the test process. What the program did is then judged from outside: its exit code, its
// output, and the requests and orders the sandbox holds.
class TradeCheckProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here leaves exchange null; TearDown still runs after a skip, so it must not touch
    // the exchange.
    if (!std::filesystem::exists(testing::program_path("test_auth"))) GTEST_SKIP() << "test_auth is not built";
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.record_raw_requests = true;
    exchange = testing::still_sandbox(settings);  // BTC-USD at 100,000: the check's buy rests at 95,000.00
    data_dir = dir.path() + "/data";
    std::filesystem::create_directories(data_dir);
    ScopedPrintCapture quiet;
    // The program shares no memory with the test, so the account reaches it through this file:
    // trade_check passes the same folder as --data-dir and names the same account, "checked".
    AccountManager manager(std::filesystem::path(data_dir) / "accounts.json");
    EXPECT_TRUE(manager.add_account("checked", wallet.address, wallet.key));
  }
  void TearDown() override { diag::set_stderr_enabled(true); }

  // Blocks until the program exits. The default argument confirms the order; passing {} leaves the
  // confirmation out.
  ProgramResult trade_check(const std::vector<std::string>& extra = {"--yes"}) {
    const std::vector<std::string> argv = {testing::program_path("test_auth"), "--trade-check", "checked",
                                           "--data-dir", data_dir};
    const ProgramResult result = testing::run_program(argv + extra + testing::exchange_args(*exchange), dir.path());
    // Both streams of each run are gathered for expect_no_secret_printed, which sees only runs
    // made through this method.
    all_output += result.out + result.err;
    return result;
  }

  // The account's own client, signed in beside the program's.
  std::shared_ptr<StandXAPI> own_client() {
    ExchangeSettings settings;
    settings.perps_origin = exchange->perps_origin();
    settings.offchain_origin = exchange->offchain_origin();
    // The sandbox serves TLS under its own authority, so the client needs this file to accept its
    // certificate.
    settings.ca_file = exchange->ca_file();
    auto auth = std::make_shared<StandXAuthFixed>(wallet.address, wallet.key, std::nullopt, settings);
    ScopedPrintCapture quiet;  // the clock check's line
    auth->authenticate();
    return std::make_shared<StandXAPI>(auth);
  }

  // An address the exchange does not know yet gives an empty snapshot instead of dereferencing an
  // empty optional. Empty open orders alone therefore do not show that an order was placed and
  // removed; tests that need that also look at the closed orders.
  sandbox::AccountSnapshot snapshot() const {
    const auto account = exchange->account(wallet.address);
    return account ? *account : sandbox::AccountSnapshot{};
  }

  // Counts what was sent, not what was accepted: a refused order appears here though the snapshot
  // shows none.
  std::vector<std::string> new_order_bodies() {
    std::vector<std::string> bodies;
    for (const auto& request : exchange->perps_server().requests())
      if (request.target == "/api/new_order") bodies.push_back(request.body);
    return bodies;
  }

  // Call it after the program has run, since the secrets issued by the exchange are gathered at
  // the time of the call.
  void expect_no_secret_printed() {
    auto secrets = testing::issued_secrets(*exchange);
    secrets.push_back(wallet.key);
    EXPECT_EQ(testing::leaked(all_output, secrets), std::vector<std::string>{});
  }

  testing::TempDir dir;
  const TestWallet wallet = test_wallet(81);
  std::unique_ptr<sandbox::SandboxExchange> exchange;
  std::string data_dir;
  std::string all_output;
};

TEST_F(TradeCheckProgram, PlacesCancelsAndLeavesNothing) {
  const ProgramResult result = trade_check();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "✅ 全部 12 步通过")) << result.out;
  EXPECT_TRUE(contains(result.out, "✅ [5/9] 下单（post-only 买单）: 买单 0.001 BTC-USD @ 95000.00")) << result.out;
  EXPECT_TRUE(contains(result.out, "✅ [8/9] 确认已撤销")) << result.out;
  EXPECT_TRUE(contains(result.out, "📊 交易预检汇总")) << result.out;
  EXPECT_TRUE(contains(result.out, "✅ 交易预检通过")) << result.out;
  EXPECT_FALSE(contains(result.out, "❌")) << result.out;

  const auto bodies = new_order_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // The whole body is compared as text, so field order and number formatting count too: the price
  // must be "95000.00", which is 5% below the mark of 100,000.
  EXPECT_EQ(bodies.front(),
            R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.001","time_in_force":"alo",)"
            R"("reduce_only":false,"price":"95000.00"})");
  const auto account = snapshot();
  EXPECT_TRUE(account.open_orders.empty());
  // One closed order with status canceled shows that the buy did reach the book and was withdrawn,
  // not filled.
  ASSERT_EQ(account.closed_orders.size(), 1u);
  EXPECT_EQ(account.closed_orders.front().status, sandbox::OrderStatus::canceled);
  EXPECT_TRUE(account.positions.empty());
  // Asks again over the exchange's API, so the result does not rest on the sandbox's internal
  // state alone.
  EXPECT_TRUE(own_client()->get_open_orders().raw["result"].empty());
  expect_no_secret_printed();
}

TEST_F(TradeCheckProgram, LeavesTheAccountsOwnOrderInPlace) {
  const auto client = own_client();
  OrderRequest own;
  own.side = "buy";
  own.order_type = "limit";
  own.qty = "0.002";
  // Below both the mark and the check's own 95,000.00, so this order rests unfilled throughout the
  // run.
  own.price = "90000.00";
  own.time_in_force = "gtc";
  ASSERT_EQ(client->create_order(own).raw["code"], 0);
  const auto before = snapshot().open_orders;
  ASSERT_EQ(before.size(), 1u);

  const ProgramResult result = trade_check();
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "1 个已有挂单，不会改动")) << result.out;
  const auto after = snapshot().open_orders;
  ASSERT_EQ(after.size(), 1u);
  // The same id rules out that the order was cancelled and placed again with equal terms.
  EXPECT_EQ(after.front().id, before.front().id);
  EXPECT_EQ(after.front().status, sandbox::OrderStatus::open);
  ASSERT_EQ(snapshot().closed_orders.size(), 1u);  // the check's own
  EXPECT_NE(snapshot().closed_orders.front().id, before.front().id);
}

TEST_F(TradeCheckProgram, NamesAFieldAnAnswerLacksAndPlacesNothing) {
  sandbox::FaultRule rule;
  rule.path = "/api/query_balance";
  rule.action = sandbox::FaultRule::Action::status;
  // The answer succeeds by HTTP status and by its code 0, so only the absent field can make the
  // step fail.
  rule.status = 200;
  rule.body = R"({"code":0})";
  exchange->faults().add(rule);

  const ProgramResult result = trade_check();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "❌ [2/9] 余额: 答复缺少引擎读取的字段，未下单\n"
                                   "     ❌ 缺少字段: query_balance.cross_available"))
      << result.out;
  // The same missing field is expected twice: at the step that met it and in the closing summary
  // of fields.
  EXPECT_TRUE(contains(result.out, "❌ [9/9] 答复字段: 引擎读取的字段有 1 处问题\n"
                                   "     ❌ 缺少字段: query_balance.cross_available"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "没有下单")) << result.out;
  EXPECT_TRUE(new_order_bodies().empty());
  EXPECT_TRUE(snapshot().open_orders.empty());
}

TEST_F(TradeCheckProgram, ReportsARefusedOrderAndLeavesNothing) {
  exchange->faults().reject_next_orders(1, sandbox::OrderRejection{.code = 400, .message = "insufficient margin"});

  const ProgramResult result = trade_check();
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "❌ [5/9] 下单（post-only 买单）: 交易所拒绝了买单 0.001 BTC-USD @ 95000.00: "
                                   "code 400，insufficient margin"))
      << result.out;
  // The confirmation step still runs after a refusal, since only the open orders show that nothing
  // rests.
  EXPECT_TRUE(contains(result.out, "✅ [8/9] 确认已撤销: 挂单中没有本次的订单")) << result.out;
  EXPECT_TRUE(contains(result.out, "本次的订单已确认不在交易所")) << result.out;
  // Exactly one request: the refused order is not tried again.
  EXPECT_EQ(new_order_bodies().size(), 1u);
  EXPECT_TRUE(snapshot().open_orders.empty());
  expect_no_secret_printed();
}

TEST_F(TradeCheckProgram, WithoutATerminalOrYesItRefusesAndPlacesNothing) {
  const ProgramResult result = trade_check({});
  // Exit code 2 marks a run that never began; a check that ran and failed gives 1.
  EXPECT_EQ(result.exit_code, 2) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "下 1 个 post-only 限价买单")) << result.out;  // what it would have done
  EXPECT_TRUE(contains(result.err, "加 --yes")) << result.err;
  EXPECT_TRUE(new_order_bodies().empty());
  EXPECT_TRUE(exchange->perps_server().requests().empty());  // not even signed in
  EXPECT_FALSE(snapshot().open_orders.size() > 0);
}

TEST_F(TradeCheckProgram, ASignalOnceTheOrderIsSentStillCancelsIt) {
  sandbox::FaultRule slow_orders;  // time for the signal between the order and its cancel
  slow_orders.path = "/api/query_open_orders";
  slow_orders.latency_min = std::chrono::milliseconds(700);
  exchange->faults().add(slow_orders);

  const std::string out_file = dir.path() + "/signalled.out";
  const std::vector<std::string> argv = std::vector<std::string>{testing::program_path("test_auth"), "--trade-check",
                                                                 "checked", "--yes", "--data-dir", data_dir} +
                                        testing::exchange_args(*exchange);
  // Started directly because trade_check would wait for the exit, leaving no moment to send the
  // signal.
  testing::ChildProcess program(argv, testing::program_options(out_file, dir.path() + "/signalled.err"));
  // The request's arrival at the server is the trigger, so the signal cannot come before the order
  // was sent.
  ASSERT_TRUE(testing::wait_until([&] { return !new_order_bodies().empty(); }, std::chrono::seconds(10)));
  program.send_signal(SIGTERM);
  const auto code = program.wait_for_exit(std::chrono::seconds(15));
  // Read before the exit code is asserted, so a program that hangs still shows how far it got.
  const std::string out = testing::read_text_file(out_file);
  ASSERT_TRUE(code.has_value()) << out;
  // An interrupted check does not count as passed, even though its order was cleaned up.
  EXPECT_EQ(*code, 1) << out;
  EXPECT_TRUE(contains(out, "✅ [7/9] 撤单")) << out;
  EXPECT_TRUE(contains(out, "本次的订单已确认不在交易所（收到停止信号）")) << out;
  EXPECT_TRUE(snapshot().open_orders.empty());
  ASSERT_EQ(snapshot().closed_orders.size(), 1u);
  EXPECT_EQ(snapshot().closed_orders.front().status, sandbox::OrderStatus::canceled);
}

}  // namespace
}  // namespace campaign_desk
