// campaign_desk --headless end to end: accounts added with the account
// commands quote at the sandbox exchange with their overrides (one through a
// real tinyproxy, one with a wrong key that cannot log in), a statistics
// table appears, SIGTERM leaves no open order and exits 0, and no key, token
// or proxy password reaches the output or the accounts file. Every way of
// stopping or hanging up cancels the orders, and one data folder has one
// runner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/text.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/plain_http_receiver.h"
#include "tests/support/proxies.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::ProgramResult;
using testing::operator+;
using testing::TestWallet;
using testing::test_wallet;

// Runs the built program as child processes and judges them from outside: by exit code, by the
// text they print, by the accounts and log files, and by what the exchange object inside the test
// process holds. The tests write the accounts first, start a runner, poll until the wanted state
// can be seen, and only then add a fault or send a signal. That order matters, because account
// commands that write are refused while a runner holds the data folder, and a signal sent too
// early would find no orders to cancel.
constexpr const char* kProxyPassword = "tiny-Secret-4711";

using testing::wait_until;

// GoogleTest builds a new fixture object for each test, so each has its own temporary folder and
// its own exchange. Wallet numbers may therefore repeat between tests (41 is used twice) without
// one test seeing the other's orders. The children are local variables of the test bodies, so they
// are destroyed before the exchange they talk to.
class HeadlessRunner : public ::testing::Test {
 protected:
  // A skip here returns at once and the test body does not run, but TearDown still does; it
  // touches only the log switch and never the exchange, which is still null then. The log switch
  // acts on this process, where the exchange lives, and not on the children.
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.record_raw_requests = true;  // to know the tokens that no output may show
    exchange = testing::still_sandbox(settings);
  }
  void TearDown() override { diag::set_stderr_enabled(true); }

  std::string data_dir() const { return dir.path() + "/data"; }
  std::string accounts_file() const { return data_dir() + "/accounts.json"; }
  std::string file(const std::string& name) const { return dir.path() + "/" + name; }

  // Runs one account command to its end against the test's data folder. The private key for an add
  // goes in as standard input, so it is not on the command line; commands that need no input leave
  // stdin_text out.
  ProgramResult accounts(const std::vector<std::string>& args, std::optional<std::string> stdin_text = std::nullopt) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "accounts"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--data-dir", data_dir()});
    return testing::run_program(argv, dir.path(), std::move(stdin_text));
  }

  // Adds an account whose key belongs to another wallet (the commands refuse that).
  void add_with_wrong_key(const std::string& name, const TestWallet& wallet, const TestWallet& key_owner) const {
    // The manager runs inside the test process here, so what it prints would otherwise mix with
    // the test's own output.
    ScopedPrintCapture quiet;
    // This can be the first write of a test, before any command has made the data folder, so the
    // folder is made here; an existing one is no error.
    std::filesystem::create_directories(data_dir());
    AccountManager manager(accounts_file());
    // An ASSERT in a helper returns from the helper only. The test that called it is marked as
    // failed but goes on with its next line.
    ASSERT_TRUE(manager.add_account(name, wallet.address, key_owner.key));
  }

  // The name picks the files for both output streams, and out_file replaces the one for standard
  // output only. out() and err() read the files of the default name, so a test that passes another
  // name must read its files itself. The caller owns the child, and extra comes after the
  // exchange's own arguments.
  std::unique_ptr<testing::ChildProcess> start_headless(const std::vector<std::string>& extra,
                                                        const std::string& folder = "", const std::string& name = "headless",
                                                        const std::string& out_file = "") {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "--headless", "--data-dir",
                                     folder.empty() ? data_dir() : folder};
    argv = argv + testing::exchange_args(*exchange) + extra;
    return std::make_unique<testing::ChildProcess>(
        argv, testing::program_options(out_file.empty() ? file(name + ".out") : out_file, file(name + ".err")));
  }

  // The file is read again on each call, so a condition that polls out() or err() sees what the
  // child has written up to that moment.
  std::string out() const { return testing::read_text_file(file("headless.out")); }
  std::string err() const { return testing::read_text_file(file("headless.err")); }

  // A wallet the exchange does not know gives an empty list, the same as a known wallet with no
  // orders. An empty result proves a clean stop only if the account was seen quoting before, or is
  // looked up separately.
  std::vector<sandbox::Order> open_orders(const TestWallet& wallet) const {
    const auto account = exchange->account(wallet.address);
    return account ? account->open_orders : std::vector<sandbox::Order>{};
  }

  // True only for exactly two orders of the given size on opposite sides, in either order. Sizes
  // count in thousandths of a BTC, so an order size of 0.004 is 4 units.
  bool quoting(const TestWallet& wallet, std::int64_t qty_units) const {
    const auto orders = open_orders(wallet);
    return orders.size() == 2 && orders[0].qty_units == qty_units && orders[1].qty_units == qty_units &&
           orders[0].side != orders[1].side;
  }

  testing::TempDir dir;
  // Null until SetUp has passed its skip check.
  std::unique_ptr<sandbox::SandboxExchange> exchange;
};

// Each account covers a different mix: plain takes everything from the settings file, the proxied
// one overrides the size, levered overrides size and leverage, and wrong holds the key of
// stranger, whose own wallet is never added. One run thus shows the overrides side by side, and
// that a failed login does not keep the others from quoting.
TEST_F(HeadlessRunner, QuotesEveryAccountWithItsOverridesAndStopsCleanOnSigterm) {
  const auto proxy = testing::LocalProxy::http_connect("desk", kProxyPassword);
  const TestWallet plain = test_wallet(11);
  const TestWallet proxied = test_wallet(12);
  const TestWallet levered = test_wallet(13);
  const TestWallet wrong = test_wallet(14);
  const TestWallet stranger = test_wallet(15);

  ASSERT_EQ(accounts({"add", "--name", "plain", "--wallet", plain.address}, plain.key).exit_code, 0);
  // The stream is a temporary that closes at the end of the statement, so the whole URL is on disk
  // before the next command reads it. Passing a file keeps the proxy password off the command
  // line.
  std::ofstream(file("proxy.url")) << proxy->url();
  ASSERT_EQ(accounts({"add", "--name", "代理账户", "--wallet", proxied.address, "--proxy-file", file("proxy.url")},
                     proxied.key)
                .exit_code,
            0);
  ASSERT_EQ(accounts({"add", "--name", "levered", "--wallet", levered.address}, levered.key).exit_code, 0);
  ASSERT_EQ(accounts({"set", "代理账户", "--order-size", "0.004"}).exit_code, 0);
  ASSERT_EQ(accounts({"set", "levered", "--order-size", "0.006", "--leverage", "7"}).exit_code, 0);
  add_with_wrong_key("wrong", wrong, stranger);
  // The size of 0.003 reaches only plain, since the other two have their own, while the distance
  // of 8 applies to all three. 8 bps of 100000.00 is 80.00, so a buy rests at 99920.00 and a sell
  // at 100080.00, which the exchange holds in cents as 9992000 and 10008000.
  std::ofstream(file("settings.json")) << R"({"order_size": "0.003", "bps_target": 8})";

  const auto started = std::chrono::steady_clock::now();
  auto headless = start_headless({"--accounts", "all", "--settings", file("settings.json"), "--stats-every", "1"});
  // The three different sizes tell the sources apart: 3 units can come only from the settings
  // file, 4 and 6 only from the accounts' own overrides.
  ASSERT_TRUE(wait_until([&] { return quoting(plain, 3) && quoting(proxied, 4) && quoting(levered, 6); }, 20s))
      << out() << err();
  EXPECT_EQ(exchange->account(levered.address)->leverage.at("BTC-USD"), 7);
  EXPECT_GT(exchange->account(proxied.address)->requests_seen, 0u);
  // Quotes 8 bps around 100000.00: the global distance from the settings file.
  for (const auto& order : open_orders(plain))
    EXPECT_EQ(order.price_units, order.side == sandbox::Side::buy ? 9992000 : 10008000);
  // A refused login leaves no account behind on the exchange, so the lookup itself must come back
  // empty, not just its order list.
  EXPECT_FALSE(exchange->account(wrong.address).has_value());
  // A statistics table that counts every logged-in account (4 in the file, 3 logged in).
  ASSERT_TRUE(wait_until([&] { return out().find("总账户 4 | 活跃账户 3 | 运行中 3") != std::string::npos; }, 5s))
      << out();
  // The two waits above could take 25 seconds together; this holds the whole start, from launch to
  // the first full table, to 20.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const auto stopping = std::chrono::steady_clock::now();
  headless->send_signal(SIGTERM);
  // The wait is longer than the 5 seconds allowed below, so a slow stop still yields an exit code
  // and fails as slow, not as hung.
  const auto code = headless->wait_for_exit(10s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  // All three were seen quoting earlier, so an empty list here means cancelled orders and not an
  // unknown wallet.
  for (const auto& wallet : {plain, proxied, levered}) EXPECT_TRUE(open_orders(wallet).empty()) << wallet.address;
  EXPECT_EQ(out().find("停止后"), std::string::npos) << "a clean stop says nothing more";

  // Read once after the exit, so the text is complete. The levered line mixes sources: 0.006 and
  // 7x are its own, while 8.0 comes from the settings file.
  const std::string output = out();
  for (const std::string& expected :
       std::vector<std::string>{"✅ plain 登录成功", "✅ 代理账户 登录成功", "🚀 启动 levered (自定义策略)...",
                                "   订单: 0.006 BTC | BPS: 8.0 | 杠杆: 7x", "❌ " + wrong.address + " 登录失败: ",
                                "💡 请运行 test_auth " + wrong.address, "[plain] ", "轮数  在线时长  积分",
                                "⏹️ 3 个账户已停止", "🚪 3 个账户已登出"})
    EXPECT_NE(output.find(expected), std::string::npos) << expected << "\n" << output;

  // The tokens and signatures come from the requests the exchange recorded, so this needs the raw
  // recording switched on in SetUp and must run after the traffic it is to cover.
  std::vector<std::string> secrets = testing::issued_secrets(*exchange);
  // Without a lower bound, an empty list of secrets would let the leak checks below pass without
  // having looked for anything.
  ASSERT_GE(secrets.size(), 6u);  // three tokens and three signatures at least
  for (const auto& wallet : {plain, proxied, levered, wrong, stranger}) secrets.push_back(wallet.key);
  secrets.push_back(kProxyPassword);
  EXPECT_EQ(testing::leaked(output, secrets), std::vector<std::string>{});
  EXPECT_EQ(testing::leaked(err(), secrets), std::vector<std::string>{});
  // The accounts file has to hold the keys and the proxy in some form for the runner to use them,
  // so this checks that none of them stands there as plain text.
  EXPECT_EQ(testing::leaked(testing::read_text_file(accounts_file()), secrets), std::vector<std::string>{});
}

// --notify-webhook: an account whose balance is too small stops, and the
// receiver gets exactly one JSON event naming it; the URL's path (where a
// token would be) reaches no output.
TEST_F(HeadlessRunner, AnAccountStoppedByItsBalanceIsToldToTheWebhookOnce) {
  testing::PlainHttpReceiver receiver;
  const TestWallet rich = test_wallet(71);
  const TestWallet poor = test_wallet(72);
  ASSERT_EQ(accounts({"add", "--name", "rich", "--wallet", rich.address}, rich.key).exit_code, 0);
  ASSERT_EQ(accounts({"add", "--name", "poor", "--wallet", poor.address}, poor.key).exit_code, 0);
  // Set before the runner starts, so the account is short of funds from its first look at the
  // balance; the 5 comes back below as the event's available figure.
  exchange->set_cash(poor.address, 5);

  auto headless = start_headless({"--notify-webhook", receiver.url("/hook/SECRET-PATH-77"), "--notify-digest-seconds",
                                  "1", "--stats-every", "0"});
  // Both halves are needed: the orders show that rich is not held up by the other account's stop,
  // and the body shows that the alert went out while the runner was still working.
  ASSERT_TRUE(wait_until([&] { return open_orders(rich).size() == 2 && !receiver.bodies().empty(); }, 20s))
      << out() << err();
  // The digest window is 1 second, so this pause outlasts one whole window.
  std::this_thread::sleep_for(1500ms);  // a second message would have come by now
  headless->send_signal(SIGTERM);
  const auto code = headless->wait_for_exit(20s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();

  // Taken after the exit, so a message sent during the stop would be counted too and break the
  // check for exactly one.
  const auto bodies = receiver.bodies();
  ASSERT_EQ(bodies.size(), 1u) << out();
  const Json event = Json::parse(bodies[0]);
  EXPECT_EQ(event["event"], "balance_stop");
  EXPECT_EQ(event["severity"], "critical");
  EXPECT_EQ(event["account"], "poor");
  // The event carries a shortened wallet: the first six characters, an ellipsis and the last four.
  EXPECT_EQ(event["wallet"], poor.address.substr(0, 6) + "…" + poor.address.substr(poor.address.size() - 4));
  EXPECT_EQ(event["figures"]["available"], 5.0);
  // The expected text continues straight after the host, so neither the receiver's port nor the
  // path may be shown.
  EXPECT_NE(out().find("🔔 提醒将发送到 http://127.0.0.1（json 格式）"), std::string::npos) << out();
  EXPECT_EQ(out().find("SECRET-PATH-77"), std::string::npos);
  EXPECT_EQ(err().find("SECRET-PATH-77"), std::string::npos);
}

// A fleet: 20 accounts whose balances are too small stop at once, beside one
// that quotes. The receiver is down when the digest goes out: quoting goes on
// meanwhile, and once the receiver is back it gets one message naming all 20.
TEST_F(HeadlessRunner, TwentyBalanceStopsReachAReceiverThatCameBackAsOneDigest) {
  constexpr int kPoor = 20;
  const TestWallet rich = test_wallet(80);
  std::vector<std::string> poor_names;
  {
    // One manager writes all 21 accounts in this process instead of running the program once for
    // each. The scope ends before the runner starts, so the manager is gone by then.
    ScopedPrintCapture quiet;
    std::filesystem::create_directories(data_dir());
    AccountManager manager(accounts_file());
    ASSERT_TRUE(manager.add_account("rich", rich.address, rich.key));
    for (int i = 0; i < kPoor; ++i) {
      // Gives wallets 81 to 100, which stay clear of rich at 80.
      const TestWallet poor = test_wallet(81 + i);
      poor_names.push_back("poor-" + std::to_string(i + 1));
      ASSERT_TRUE(manager.add_account(poor_names.back(), poor.address, poor.key));
      exchange->set_cash(poor.address, 5);
    }
  }
  // Kept beyond the probe's scope because it is used twice: in the URL the runner gets at its
  // start, and for the receiver that later comes up at that same address.
  int port = 0;
  {
    const testing::PlainHttpReceiver probe;  // a free port, closed again: the receiver is down
    port = probe.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/hook/FLEET-SECRET-9";
  // The window of 6 seconds gathers the stops of the whole fleet into one message; the waits below
  // are sized against it.
  auto headless = start_headless({"--notify-webhook", url, "--notify-digest-seconds", "6", "--stats-every", "0"});
  // Counts how often the stop message stands in the output so far. The search resumes one
  // character after each hit, so no occurrence is counted twice.
  const auto stops = [&] {
    const std::string text = out();
    int count = 0;
    for (auto at = text.find("余额不足且无挂单"); at != std::string::npos; at = text.find("余额不足且无挂单", at + 1)) ++count;
    return count;
  };
  // No settings file is given here, so rich quotes the default size of 5 units, that is 0.005 BTC.
  // Waiting for exactly 20 stops makes sure that the whole fleet has stopped before the pace is
  // measured.
  ASSERT_TRUE(wait_until([&] { return quoting(rich, 5) && stops() == kPoor; }, 40s)) << out() << err();

  // The digest's window ends and its delivery fails; the rich account's
  // passes go on at their pace all the while.
  const std::string rich_wallet = ascii_lower(rich.address);
  // The report is keyed by the lower-case address, hence the lowered copy; a mixed-case key would
  // look up a different entry.
  const auto accepted = [&] { return exchange->rate_limit_report().wallets[rich_wallet].accepted; };
  const std::uint64_t before = accepted();
  // Longer than the 6-second window, so the window closes and the first delivery is tried while
  // nothing listens on the port.
  std::this_thread::sleep_for(8s);
  // Four accepted requests in 8 seconds is one every two seconds on average. A runner that waited
  // for the delivery would fall behind that.
  EXPECT_GE(accepted() - before, 4u) << "quoting slowed while the receiver was down";
  EXPECT_TRUE(quoting(rich, 5));

  // Takes the port the runner has been trying since its start, so the same URL now answers without
  // a restart.
  testing::PlainHttpReceiver receiver(port);
  // The long limit leaves room for the runner to try again after its failed delivery.
  ASSERT_TRUE(wait_until([&] { return !receiver.bodies().empty(); }, 40s)) << out() << err();
  std::this_thread::sleep_for(1500ms);  // a second message would have come by now
  headless->send_signal(SIGTERM);
  const auto code = headless->wait_for_exit(30s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();

  const auto bodies = receiver.bodies();
  ASSERT_EQ(bodies.size(), 1u) << out();
  const Json digest = Json::parse(bodies[0]);
  EXPECT_EQ(digest["event"], "balance_stop");
  EXPECT_EQ(digest["count"], kPoor);
  std::vector<std::string> named;
  for (const Json& account : digest["accounts"]) named.push_back(account["account"].get<std::string>());
  // The order of the accounts in the digest is not part of the check, so both lists are sorted the
  // same way before they are compared. As text, poor-10 comes before poor-2, which does no harm
  // because it holds for both.
  std::sort(named.begin(), named.end());
  std::sort(poor_names.begin(), poor_names.end());
  EXPECT_EQ(named, poor_names);
  EXPECT_EQ(out().find("FLEET-SECRET-9"), std::string::npos);
  EXPECT_EQ(err().find("FLEET-SECRET-9"), std::string::npos);
}

// Neither the history nor the day files can be written (a folder and a file
// stand in their places): both are told, the log's before the notifier
// existed, and --notify-kinds leaves out the balance stop.
TEST_F(HeadlessRunner, UnwritableHistoryAndLogFilesAreToldAndOnlyTheChosenKindsGo) {
  testing::PlainHttpReceiver receiver;
  const TestWallet poor = test_wallet(73);
  ASSERT_EQ(accounts({"add", "--name", "poor", "--wallet", poor.address}, poor.key).exit_code, 0);
  exchange->set_cash(poor.address, 5);
  // A directory under the database's name cannot be opened as a database file, which makes the
  // history unwritable without changing any permissions.
  std::filesystem::create_directories(std::filesystem::path(data_dir()) / "history.sqlite3");
  std::ofstream(file("not-a-folder")) << "x";

  auto headless = start_headless({"--notify-webhook", receiver.url("/hook"), "--notify-digest-seconds", "1",
                                  "--notify-kinds", "history_paused,log_file_failing", "--log-dir",
                                  file("not-a-folder"), "--stats-every", "0"});
  // Waits until the balance stop has really happened. Only then does its absence from the receiver
  // show that the choice of kinds kept it out.
  ASSERT_TRUE(wait_until([&] { return out().find("余额不足") != std::string::npos; }, 20s)) << out() << err();
  headless->send_signal(SIGTERM);  // the stop's flush finds the history unwritable
  const auto code = headless->wait_for_exit(20s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();

  std::vector<std::string> events;
  for (const auto& body : receiver.bodies()) events.push_back(Json::parse(body)["event"].get<std::string>());
  // The two events may arrive in either order, so they are sorted. The comparison is of lists and
  // not of sets, so an event sent twice fails as well as one missing.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"history_paused", "log_file_failing"})) << out();
}

// No --notify-webhook: the webhook the window saved in the accounts file,
// its URL sealed there, gets the alerts of the kinds saved as on, with the
// saved severities, and --notify-severity changes one of them. Only the
// scheme and host show.
TEST_F(HeadlessRunner, TheWebhookTheWindowSavedIsUsedWithItsSeverities) {
  testing::PlainHttpReceiver receiver;
  const TestWallet poor = test_wallet(74);
  ASSERT_EQ(accounts({"add", "--name", "poor", "--wallet", poor.address}, poor.key).exit_code, 0);
  exchange->set_cash(poor.address, 5);
  {
    ScopedPrintCapture quiet;
    AccountManager manager(accounts_file());
    ASSERT_TRUE(manager.save_webhook_setting(WebhookSetting{receiver.url("/hook/SECRET-SAVED-88"), "json", ""}));
    // A one-second digest window: with the default minute nothing would come in time.
    ASSERT_TRUE(manager.save_alert_choices(
        {{"history_paused"}, {{"balance_stop", "info"}, {"log_file_failing", "critical"}}, 1}));
  }
  std::filesystem::create_directories(std::filesystem::path(data_dir()) / "history.sqlite3");  // paused, but off
  std::ofstream(file("not-a-folder")) << "x";
  // log_file_failing is saved as critical and the option turns it to info for this run.
  // balance_stop has no option, so its info can come only from the saved choices.
  auto headless = start_headless({"--notify-severity", "log_file_failing=info",
                                  "--log-dir", file("not-a-folder"), "--stats-every", "0"});
  ASSERT_TRUE(wait_until([&] { return receiver.bodies().size() >= 2; }, 20s)) << out() << err();
  headless->send_signal(SIGTERM);
  const auto code = headless->wait_for_exit(20s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();

  // Keyed by event because the two messages may come in either order. An event that was switched
  // off would add a third entry and fail the comparison.
  std::map<std::string, std::string> severity_of;  // by event
  for (const auto& body : receiver.bodies()) {
    const Json event = Json::parse(body);
    severity_of[event["event"].get<std::string>()] = event["severity"].get<std::string>();
  }
  EXPECT_EQ(severity_of, (std::map<std::string, std::string>{{"balance_stop", "info"}, {"log_file_failing", "info"}}))
      << out();
  // The line break right after the host is part of the expected text, so nothing of the port or
  // path may follow it.
  EXPECT_NE(out().find("🔔 提醒：使用窗口保存的地址 http://127.0.0.1\n"), std::string::npos) << out();
  EXPECT_EQ(out().find("SECRET-SAVED-88"), std::string::npos);
  EXPECT_EQ(err().find("SECRET-SAVED-88"), std::string::npos);
  EXPECT_EQ(testing::read_text_file(accounts_file()).find("SECRET-SAVED-88"), std::string::npos);
}

// --no-notify leaves the saved webhook alone, and a saved URL sealed under
// another key file is a warning that names no part of it; neither stops the
// run (which here ends because its one account cannot log in).
TEST_F(HeadlessRunner, NoNotifyOrASavedUrlThatDoesNotOpenOnlyLeavesTheWebhookOut) {
  // Holds a URL sealed by a manager in another folder, with that folder's key. Put into this
  // test's accounts file, it is well formed but cannot be opened with the key that belongs there.
  std::string foreign_seal;
  {
    ScopedPrintCapture quiet;
    const std::string other = file("other");
    std::filesystem::create_directories(other);
    AccountManager manager(other + "/accounts.json");
    ASSERT_TRUE(manager.save_webhook_setting(WebhookSetting{"https://hooks.example/SECRET-FOREIGN", "json", ""}));
    foreign_seal = Json::parse(testing::read_text_file(other + "/accounts.json"))["global_settings"]["webhook"]["url"];
  }
  add_with_wrong_key("wrong", test_wallet(23), test_wallet(24));
  {
    ScopedPrintCapture quiet;
    AccountManager manager(accounts_file());
    // This URL is sealed with the folder's own key and would open, so in the first case only
    // --no-notify can be what keeps the alerts off.
    ASSERT_TRUE(manager.save_webhook_setting(WebhookSetting{"https://hooks.example/SECRET-OWN", "json", ""}));
  }
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool foreign;
    const char* said;      // in the output; "" for nothing about alerts
  } cases[] = {
      {"--no-notify", {"--no-notify"}, false, ""},
      {"a URL sealed under another key", {}, true, "⚠️ 窗口保存的提醒地址打不开，本次不发送提醒："},
  };
  // The order of the cases matters: the first needs the URL that opens, and the second overwrites
  // it in the accounts file for good.
  for (const auto& c : cases) {
    if (c.foreign) {
      // The file is read and parsed in full before the stream below opens it, because opening for
      // writing empties it.
      Json text = Json::parse(testing::read_text_file(accounts_file()));
      text["global_settings"]["webhook"]["url"] = foreign_seal;
      std::ofstream(accounts_file()) << text.dump(2);
    }
    auto headless = start_headless(c.args);
    const auto code = headless->wait_for_exit(15s);
    ASSERT_TRUE(code.has_value()) << c.what << "\n" << out();
    // The code of a run in which no account could log in, so the webhook trouble has changed
    // nothing about how the run ends.
    EXPECT_EQ(*code, 3) << c.what << "\n" << out() << err();
    // Tests the first character, so an empty text skips the search; finding an empty string would
    // always succeed and prove nothing.
    if (*c.said) {
      EXPECT_NE(out().find(c.said), std::string::npos) << c.what << "\n" << out();
    }
    EXPECT_EQ(out().find("🔔"), std::string::npos) << c.what << "\n" << out();
    // The first part is common to both saved URLs, so the check covers whichever of them the case
    // uses.
    for (const char* part : {"SECRET", "hooks.example"}) {
      EXPECT_EQ(out().find(part), std::string::npos) << c.what << "\n" << out();
      EXPECT_EQ(err().find(part), std::string::npos) << c.what << "\n" << err();
    }
  }
}

// No signal is sent: with nobody logged in the runner ends by itself, and its code 3 tells this
// from bad usage (2) and from a clean stop (0).
TEST_F(HeadlessRunner, ExitsWithThreeWhenNoAccountCanLogIn) {
  add_with_wrong_key("wrong", test_wallet(21), test_wallet(22));
  auto headless = start_headless({});
  const auto code = headless->wait_for_exit(15s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 3) << out() << err();
  EXPECT_NE(out().find("❌ 没有账户登录成功"), std::string::npos) << out();
}

// A working account is added first, so each case on this folder fails for the reason it names and
// not for want of accounts.
TEST_F(HeadlessRunner, BadUsageExitsWithTwoBeforeAnyLogin) {
  const TestWallet wallet = test_wallet(31);
  ASSERT_EQ(accounts({"add", "--name", "one", "--wallet", wallet.address}, wallet.key).exit_code, 0);
  std::ofstream(file("unknown_key.json")) << R"({"order_size": "0.003", "spread": 3})";
  std::ofstream(file("huge_leverage.json")) << R"({"leverage": 1e12})";
  std::ofstream(file("negative_size.json")) << R"({"order_size": "-0.01"})";
  // 1e999 is valid JSON syntax, but the largest double is about 1.8e308, so the refusal has to
  // come from reading the number and not from the range check on the setting.
  std::ofstream(file("overflow.json")) << R"({"bps_target": 1e999})";
  // The brackets are never closed. The message about 64 levels shows that the reader gives up at
  // its depth limit and does not go down all 70000.
  std::ofstream(file("deep.json")) << R"({"bps_target": )" << std::string(70000, '[') << "}";
  std::filesystem::create_directories(file("broken"));
  std::ofstream(file("broken/accounts.json")) << "not json";

  const std::vector<std::string> origin = testing::exchange_args(*exchange);
  const std::string program = testing::program_path("campaign_desk");
  // The message may appear in either output stream. Two cases look alike but differ: the folder
  // named broken has an accounts file that does not parse, while the one named empty was never
  // made and has no accounts at all.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"an unknown account", {"--headless", "--data-dir", data_dir(), "--accounts", "one,nobody"}, "账户不存在: nobody"},
      {"a settings key that does not exist", {"--headless", "--data-dir", data_dir(), "--settings", file("unknown_key.json")},
       "spread"},
      {"leverage beyond the tab's range", {"--headless", "--data-dir", data_dir(), "--settings", file("huge_leverage.json")},
       "leverage must be from 1 to 100"},
      {"a negative order size", {"--headless", "--data-dir", data_dir(), "--settings", file("negative_size.json")},
       "order_size must be from"},
      {"a number beyond a double", {"--headless", "--data-dir", data_dir(), "--settings", file("overflow.json")},
       "number out of range"},
      {"a settings file nested 70000 deep", {"--headless", "--data-dir", data_dir(), "--settings", file("deep.json")},
       "nested deeper than 64 levels"},
      {"an accounts file that does not load", {"--headless", "--data-dir", file("broken")}, "账户文件无法读取"},
      {"no accounts file", {"--headless", "--data-dir", file("empty")}, "没有账户"},
      {"a run option without --headless", {"--data-dir", data_dir(), "--stats-every", "5"}, "--headless"},
      {"an origin that is not https", {"--headless", "--data-dir", data_dir(), "--perps-origin", "http://127.0.0.1:1"},
       "https"},
      {"a webhook over plain http to another host",
       {"--headless", "--data-dir", data_dir(), "--notify-webhook", "http://hooks.example/TOKEN"}, "提醒地址须为 https"},
      {"telegram without a chat",
       {"--headless", "--data-dir", data_dir(), "--notify-webhook", "https://api.telegram.org/botTOKEN/sendMessage",
        "--notify-format", "telegram"},
       "--notify-chat-id"},
      {"a format that does not exist",
       {"--headless", "--data-dir", data_dir(), "--notify-webhook", "https://hooks.example/x", "--notify-format", "xml"},
       "--notify-format"},
      {"an alert kind that does not exist",
       {"--headless", "--data-dir", data_dir(), "--notify-kinds", "balance_stop,balance_stops"}, "balance_stops"},
      {"a severity of a kind that does not exist",
       {"--headless", "--data-dir", data_dir(), "--notify-severity", "refusals=critical,balance_stops=info"},
       "balance_stops"},
      {"a severity that does not exist",
       {"--headless", "--data-dir", data_dir(), "--notify-severity", "refusals=urgent"}, "urgent"},
      {"a severity without its kind", {"--headless", "--data-dir", data_dir(), "--notify-severity", "critical"},
       "KIND=info|warning|critical"},
      {"no alerts and a webhook at once",
       {"--headless", "--data-dir", data_dir(), "--no-notify", "--notify-webhook", "https://hooks.example/TOKEN"},
       "--no-notify"},
      {"a threshold of no time", {"--headless", "--data-dir", data_dir(), "--notify-refusals-seconds", "0"},
       "--notify-refusals-seconds"},
      {"a threshold beyond a day",
       {"--headless", "--data-dir", data_dir(), "--notify-position-open-seconds", "86401"},
       "--notify-position-open-seconds"},
      {"a threshold that is no number",
       {"--headless", "--data-dir", data_dir(), "--notify-sign-in-failing-seconds", "5m"},
       "--notify-sign-in-failing-seconds"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {program};
    argv = argv + c.args;
    // The case that tests an origin brings its own --perps-origin, so the exchange's arguments are
    // left out there and do not compete with it.
    if (std::find(c.args.begin(), c.args.end(), "--perps-origin") == c.args.end()) argv = argv + origin;
    const ProgramResult result = testing::run_program(argv, dir.path());
    EXPECT_EQ(result.exit_code, 2) << c.what << "\n" << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.message), std::string::npos) << c.what << "\n" << result.out << result.err;
    EXPECT_EQ((result.out + result.err).find("TOKEN"), std::string::npos) << c.what;  // a webhook's URL is not repeated
  }
  // Asks the exchange itself and not the output, so a login that was made but not printed would
  // show here too.
  EXPECT_TRUE(exchange->account_addresses().empty());  // nobody signed in
}

// The exchange refuses the cancels at the stop, or the question afterwards:
// the account is named and the run exits with 4, never 0. The first run also
// writes its user log to daily files and keeps the diagnostic log to warnings.
TEST_F(HeadlessRunner, OrdersLeftAfterTheStopAreNamedAndExitWithFour) {
  const TestWallet wallet = test_wallet(51);
  ASSERT_EQ(accounts({"add", "--name", "left", "--wallet", wallet.address}, wallet.key).exit_code, 0);
  // The two faults differ in what the runner can still learn. With the cancels refused, the
  // question afterwards works and it can name 2 orders; with the question refused, it can only say
  // that it does not know.
  const struct {
    const char* what;
    const char* path;
    std::string line;
  } cases[] = {
      {"cancels refused", "/api/cancel_orders", "[left] ⚠️ 停止后仍有 2 个挂单、0 个持仓，请检查交易所"},
      {"the question refused", "/api/query_open_orders", "[left] ⚠️ 停止后无法确认交易所上的挂单和持仓：500"},
  };
  const std::string log_dir = file("user-logs");
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stop's own limit of 5 seconds lies well inside the 10-second wait for the exit below.
    std::vector<std::string> extra = {"--stop-timeout", "5"};
    if (first) extra = extra + std::vector<std::string>{"--log-dir", log_dir, "--log-level", "warning"};
    auto headless = start_headless(extra);
    // The second run starts with the first run's two orders resting: it must
    // have seen them before the fault, or a refused question looks like none.
    const auto ready = [&] {
      // On the second run the order count is 2 from the outset, so the count alone would pass
      // before the runner had done anything; the lines in its output show that it is really up.
      if (open_orders(wallet).size() != 2 || out().find("✅ left 已启动") == std::string::npos) return false;
      return first || err().find("[left] 检测到 2 个未完成订单") != std::string::npos;
    };
    ASSERT_TRUE(wait_until(ready, 15s)) << out() << err();
    // Added only once the runner is ready, so that the refusal meets the stop and not the start.
    sandbox::FaultRule refusal;
    refusal.path = c.path;
    refusal.action = sandbox::FaultRule::Action::status;
    refusal.status = 500;
    const auto fault = exchange->faults().add(refusal);

    headless->send_signal(SIGINT);
    const auto code = headless->wait_for_exit(10s);
    // Removed before the checks, so the next run starts against an exchange that answers normally.
    exchange->faults().remove(fault);
    ASSERT_TRUE(code.has_value()) << out();
    EXPECT_EQ(*code, 4) << out() << err();
    const std::string output = out();
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_NE(output.find("⚠️ 1 个账户停止后交易所上仍有挂单或持仓（或无法确认），请检查交易所"), std::string::npos)
        << output;
    // The orders really are still resting, so the warning is true. They are also what the second
    // run finds at its start.
    EXPECT_EQ(open_orders(wallet).size(), 2u);

    if (first) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(log_dir)) files.push_back(entry.path());
      ASSERT_EQ(files.size(), 1u);
      const std::string logged = testing::read_text_file(files[0].string());
      EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
      EXPECT_NE(logged.find("] 🚪 1 个账户已登出"), std::string::npos) << logged;
      // The mask keeps the nine read, write and execute bits and drops any others. The folder must
      // be 0700 and the day file 0600, so no other user can read the log.
      EXPECT_EQ(std::filesystem::status(log_dir).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all);
      EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
      // Only the first run sets the log level to warning, so only there must the diagnostic log
      // hold no INFO lines.
      EXPECT_EQ(err().find("INFO:"), std::string::npos) << err();
    }
    first = false;  // the next run finds the two orders left and quotes on them
  }
}

// A stop whose cancels get no answer: bounded, naming the account, and a
// second signal ends the process at once.
TEST_F(HeadlessRunner, AStopThatCannotFinishIsBoundedAndASecondSignalEndsAtOnce) {
  // Each run has a wallet of its own: the bounded stop may leave orders resting, and the second
  // run waits for exactly two orders, which leftovers would satisfy or upset.
  const TestWallet first = test_wallet(41);
  const TestWallet second = test_wallet(42);
  ASSERT_EQ(accounts({"add", "--name", "stuck", "--wallet", first.address}, first.key).exit_code, 0);
  ASSERT_EQ(accounts({"add", "--name", "stuck-again", "--wallet", second.address}, second.key).exit_code, 0);

  for (const bool second_signal : {false, true}) {
    SCOPED_TRACE(second_signal ? "second signal" : "bounded stop");
    const TestWallet& wallet = second_signal ? second : first;
    // Both accounts are in the file, so the runner is told by wallet address which one to take;
    // the other must not quote or be named.
    auto headless = start_headless({"--stop-timeout", "2", "--accounts", wallet.address});
    ASSERT_TRUE(wait_until([&] { return open_orders(wallet).size() == 2; }, 15s)) << out() << err();
    // The request is accepted but never answered, which is harder to end than an error: the runner
    // has to stop waiting by its own clock.
    sandbox::FaultRule no_answer;
    no_answer.path = "/api/query_open_orders";
    no_answer.action = sandbox::FaultRule::Action::no_answer;
    const auto fault = exchange->faults().add(no_answer);

    const auto stopping = std::chrono::steady_clock::now();
    headless->send_signal(SIGTERM);
    if (second_signal) {
      // The stop line shows that the first signal has been taken up. Only then is the next one
      // surely a second signal during a stop.
      ASSERT_TRUE(wait_until([&] { return out().find("🛑") != std::string::npos; }, 5s)) << out();
      headless->send_signal(SIGINT);
      const auto code = headless->wait_for_exit(2s);
      ASSERT_TRUE(code.has_value());
      // The usual shell code for an end by signal: SIGINT is 2, so this is 130.
      EXPECT_EQ(*code, 128 + SIGINT);
      // Below the stop limit of 2 seconds, so the process cannot simply have run into that limit.
      EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1500ms);
    } else {
      const auto code = headless->wait_for_exit(8s);
      ASSERT_TRUE(code.has_value()) << out();
      // A stop cut short by its limit exits with 1, apart from the 4 of a stop that finished but
      // left orders behind.
      EXPECT_EQ(*code, 1) << out() << err();
      // The runner must use its whole limit before it gives up, not end at the first sign of
      // trouble.
      EXPECT_GE(std::chrono::steady_clock::now() - stopping, 2s);
      EXPECT_NE(out().find("1 个账户未能在 2 秒内停止，可能仍有挂单：stuck"), std::string::npos) << out();
    }
    exchange->faults().remove(fault);
  }
}

// The first line of every day file of a --log-dir folder, joined.
std::string day_files_text(const std::string& folder) {
  // Takes each file whole and joins them in the order the folder listing gives, which is not
  // fixed; callers may search and count in the result but not rely on the order of days.
  std::string text;
  // With an error code the listing of a folder that does not exist is empty instead of throwing,
  // so this can be polled before the runner has made its log folder.
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing))
    text += testing::read_text_file(entry.path().string());
  return text;
}

// Counts without overlap, going on after the end of each hit: "aa" is found twice in "aaaa". The
// part must not be empty, or the search would not move on.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A stop asked for with SIGINT or SIGTERM, a hang-up (a dropped ssh session),
// and a standard output whose reader went away (`| head`) while quoting goes
// on: each run cancels its orders, leaves nothing on the exchange and exits 0.
// The runs go side by side, each on a data folder of its own holding a wallet
// made by --sandbox-wallet.
TEST_F(HeadlessRunner, EveryStopAndHangUpLeavesNothingOnTheExchange) {
  // The entries and the runs built from them share their index, so run i gets signal i. The runs
  // must be added in this order and none left out.
  const struct {
    const char* what;
    int signal;
    bool close_output_first;
  } cases[] = {
      {"SIGINT", SIGINT, false},
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"standard output closed, then SIGTERM", SIGTERM, true},
  };
  // Owns its child, so a run can be moved into the list but not copied.
  struct Run {
    std::string folder, wallet, logs;
    int reader = -1;  // the read end of the standard output's pipe
    std::unique_ptr<testing::ChildProcess> child;
  };
  std::vector<Run> runs;
  for (const auto& c : cases) {
    Run run;
    const std::string name = "run" + std::to_string(runs.size());
    run.folder = file(name);
    run.logs = file(name + "-logs");
    const ProgramResult added = testing::run_program(
        {testing::program_path("campaign_desk"), "accounts", "add", "--name", name, "--sandbox-wallet", "--data-dir", run.folder},
        dir.path());
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
    {
      ScopedPrintCapture quiet;
      // The program made the wallet itself, so its address is read back from the accounts file.
      // The manager is a temporary and is gone before the runner starts on the same folder.
      run.wallet = AccountManager(run.folder + "/accounts.json").get_all_accounts().at(0).wallet_address;
    }
    std::string out_file;
    if (c.close_output_first) {
      out_file = file(name + ".fifo");
      ASSERT_EQ(::mkfifo(out_file.c_str(), 0600), 0);
      // The read end is opened before the child starts, and without blocking, since no writer
      // exists yet. Close-on-exec matters: a child that inherited this end would itself count as a
      // reader, and closing it here would not break the pipe.
      run.reader = ::open(out_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(run.reader, 0);
    }
    run.child = start_headless({"--stats-every", "1", "--log-dir", run.logs}, run.folder, name, out_file);
    runs.push_back(std::move(run));
  }
  const auto every_run_quoting = [&] {
    // Only the address is used for the lookup, so the key is left empty.
    return std::all_of(runs.begin(), runs.end(), [&](const Run& run) { return open_orders({"", run.wallet}).size() == 2; });
  };
  ASSERT_TRUE(wait_until(every_run_quoting, 20s)) << out() << err();

  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!cases[i].close_output_first) continue;
    Run& run = runs[i];
    ::close(run.reader);
    // Two more statistics tables after the reader went: written to the gone
    // output (EPIPE) and, whole, to the day files; quoting goes on.
    const std::size_t tables = occurrences(day_files_text(run.logs), "📊 账户统计");
    EXPECT_TRUE(wait_until([&] { return occurrences(day_files_text(run.logs), "📊 账户统计") >= tables + 2; }, 10s));
    // A write to a pipe without a reader raises SIGPIPE, which ends a process by default; still
    // running shows that the runner does not die of it.
    EXPECT_TRUE(run.child->running());
    EXPECT_EQ(open_orders({"", run.wallet}).size(), 2u);
  }

  // All signals go out before the first wait, so the stops run at the same time and the test takes
  // as long as the slowest, not the sum.
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].child->send_signal(cases[i].signal);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const Run& run = runs[i];
    const auto code = run.child->wait_for_exit(10s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << testing::read_text_file(file("run" + std::to_string(i) + ".err"));
    const auto account = exchange->account(run.wallet);
    // An unknown wallet would also have no orders, so the account must exist before its empty
    // lists mean anything.
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(account->open_orders.empty());
    EXPECT_TRUE(account->positions.empty());
    // The day files serve all the runs alike, including the one whose standard output no longer
    // has a reader.
    const std::string logged = day_files_text(run.logs);
    EXPECT_NE(logged.find("🛑 收到停止信号"), std::string::npos) << logged;
    EXPECT_NE(logged.find("🚪 1 个账户已登出"), std::string::npos) << logged;
  }
}

// One process per data folder: while a runner quotes, a second runner, the
// window and every command that writes the accounts or key file are refused
// in one line naming the runner's PID (exit 2, nothing written); commands
// that only read still work, and the sandbox's folder inside is a folder of
// its own.
TEST_F(HeadlessRunner, ASecondProcessOnAHeldDataFolderIsRefusedNamingTheHolder) {
  const TestWallet wallet = test_wallet(61);
  ASSERT_EQ(accounts({"add", "--name", "one", "--wallet", wallet.address}, wallet.key).exit_code, 0);
  auto holder = start_headless({});
  ASSERT_TRUE(wait_until([&] { return open_orders(wallet).size() == 2; }, 15s)) << out() << err();
  const std::string holder_text = "（PID " + std::to_string(holder->pid()) + "）";
  // Kept to compare the file byte for byte after the refused commands.
  const std::string accounts_before = testing::read_text_file(accounts_file());
  std::ofstream(file("passphrase")) << "a new passphrase";

  const std::string program = testing::program_path("campaign_desk");
  const std::vector<std::string> exchange_args = testing::exchange_args(*exchange);
  const std::vector<std::string> data = {"--data-dir", data_dir()};
  // The codes split by what a command does: those that would write this folder's files exit with
  // 2, those that only read exit with 0. The last entry does write, but inside the sandbox's own
  // folder, which the runner does not hold.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {"a second runner", std::vector<std::string>{"--headless"} + data + exchange_args, 2},
      {"the window", data + exchange_args, 2},
      {"accounts add", std::vector<std::string>{"accounts", "add", "--name", "two", "--sandbox-wallet"} + data, 2},
      {"accounts set", std::vector<std::string>{"accounts", "set", "one", "--leverage", "3"} + data, 2},
      {"accounts remove", std::vector<std::string>{"accounts", "remove", "one"} + data, 2},
      {"accounts passphrase set",
       std::vector<std::string>{"accounts", "passphrase", "set", "--new-passphrase-file", file("passphrase")} + data, 2},
      {"accounts list", std::vector<std::string>{"accounts", "list"} + data, 0},
      {"paths", std::vector<std::string>{"paths"} + data, 0},
      {"accounts add in the sandbox's folder",
       std::vector<std::string>{"accounts", "add", "--sandbox", "--name", "sandboxed", "--sandbox-wallet"} + data, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window needs a Qt platform even to get as far as its refusal; the offscreen one lets it
    // start on a machine without a display. The limit of 20 seconds ends a case that would
    // otherwise stay open.
    const ProgramResult result = testing::run_program(std::vector<std::string>{program} + c.args, dir.path(), std::nullopt,
                                                      20s, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    if (c.exit_code == 2) {
      EXPECT_NE(result.err.find(holder_text), std::string::npos) << result.err;
      // One line break means one line, so a refusal followed by usage text or a second message
      // fails.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    } else {
      EXPECT_EQ(result.err.find("PID"), std::string::npos) << result.err;
    }
  }
  EXPECT_EQ(testing::read_text_file(accounts_file()), accounts_before);
  EXPECT_EQ(open_orders(wallet).size(), 2u) << "the holder quotes on";

  holder->send_signal(SIGTERM);
  const auto code = holder->wait_for_exit(10s);
  ASSERT_TRUE(code.has_value()) << out();
  EXPECT_EQ(*code, 0) << out() << err();
  // The very change that was refused above, so only the end of the holder can explain that it
  // works now.
  const ProgramResult after = accounts({"set", "one", "--leverage", "3"});
  EXPECT_EQ(after.exit_code, 0) << "the folder is free once the holder has gone\n" << after.err;
}

TEST_F(HeadlessRunner, OrdersLeftByAKilledRunnerAreTakenOverAndReplacedOnDrift) {
  const TestWallet wallet = test_wallet(41);
  ASSERT_EQ(accounts({"add", "--name", "restart", "--wallet", wallet.address}, wallet.key).exit_code, 0);
  // The two runs get names of their own, so a line from the first cannot be taken for one of the
  // second.
  auto first = start_headless({"--accounts", "all"}, "", "first");
  ASSERT_TRUE(wait_until([&] { return quoting(wallet, 5); }, 20s)) << testing::read_text_file(file("first.out"));
  first->send_signal(SIGKILL);  // a crash: its two quotes stay on the exchange
  // The second runner would be refused while the first still held the folder, so its end is
  // awaited before the restart.
  ASSERT_TRUE(first->wait_for_exit(10s).has_value());
  // Keeps the ids of the orders left behind; they tell the old quotes from new ones later.
  const auto left = open_orders(wallet);
  ASSERT_EQ(left.size(), 2u);

  auto second = start_headless({"--accounts", "all"}, "", "second");
  const auto second_out = [&] { return testing::read_text_file(file("second.out")); };
  ASSERT_TRUE(wait_until([&] { return second_out().find("🔎 发现 2 个上次运行留下的订单，已接管") != std::string::npos; },
                         20s))
      << second_out();
  EXPECT_NE(second_out().find("📋 启动时账户已有 2 个挂单、0 个持仓"), std::string::npos) << second_out();
  // 3 bps on: beyond the default threshold of 0.5, so the adopted quotes go.
  exchange->set_mark_price("BTC-USD", exchange->mark_price() * 1.0003);
  // Starting from 100000.00 the new mark is 100030.00. At the default distance of 5 bps the buy
  // belongs at 99979.985 and the sell at 100080.015.
  const double mark = exchange->mark_price();
  // Two orders alone prove nothing, since the adopted pair is two as well; the wait ends only when
  // neither of the old ids is left.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto orders = open_orders(wallet);
        if (orders.size() != 2) return false;
        for (const auto& order : orders)
          if (order.id == left[0].id || order.id == left[1].id) return false;
        return true;
      },
      20s))
      << second_out();
  for (const auto& order : open_orders(wallet)) {
    // The exchange holds prices in cents, so dividing by 100 gives dollars.
    const double price = static_cast<double>(order.price_units) / 100;
    // Prices rest on whole cents, so 99979.985 can only be met to within half a cent; the margin
    // of 0.02 allows for that but is far below the 30.00 the mark has moved.
    EXPECT_NEAR(price, order.side == sandbox::Side::buy ? mark * (1 - 5.0 / 10000) : mark * (1 + 5.0 / 10000), 0.02);
  }
  second->send_signal(SIGTERM);
  const auto code = second->wait_for_exit(15s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << second_out();
  // The runner took over the first one's account, so its clean stop must leave nothing behind from
  // either run.
  EXPECT_TRUE(open_orders(wallet).empty());
}

}  // namespace
}  // namespace campaign_desk
