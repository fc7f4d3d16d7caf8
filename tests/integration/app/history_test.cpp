// The history the headless runner records: rows per account and interval
// whose points are the sandbox's own, as the same run's metrics serve them,
// exported by "history export"; and a history file that cannot be written,
// which never stops the quoting.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "common/diag_log.h"
#include "common/json.h"
#include "history/history_store.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/plain_http.h"
#include "tests/support/promtool.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::operator+;
using testing::TestWallet;
using testing::test_wallet;
using testing::wait_until;

// Runs the built campaign_desk program as a child process against a sandbox exchange held by the
// test, and checks what its history file leads to: exported rows, metrics, a lab run, daily limits
// after a restart. The fixture registers two accounts in a temporary data folder that the headless
// runs and one-shot commands share, so one process reads what an earlier one recorded. Tests poll
// the exchange or the captured output until a state is reached, then end the runner with stop(),
// which also checks for a clean exit.
class HistoryRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the exchange exists; gtest then leaves out the test body but
    // still calls TearDown.
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    diag::set_stderr_enabled(false);
    exchange = testing::still_sandbox();
    for (const auto& [name, wallet] : {std::pair{"alpha", first}, std::pair{"beta", second}}) {
      // The private key goes in through stdin, so it does not appear on the command line.
      const auto added = run({"accounts", "add", "--name", name, "--wallet", wallet.address}, wallet.key);
      ASSERT_EQ(added.exit_code, 0) << added.err;
    }
  }
  void TearDown() override { diag::set_stderr_enabled(true); }

  std::string data_dir() const { return dir.path() + "/data"; }
  std::string history_file() const { return data_dir() + "/history.sqlite3"; }
  // The file is read again on each call, so a wait_until condition sees what the child has printed
  // since the last poll.
  std::string out() const { return testing::read_text_file(dir.path() + "/headless.out"); }
  std::string err() const { return testing::read_text_file(dir.path() + "/headless.err"); }

  testing::ProgramResult run(std::vector<std::string> args, std::optional<std::string> stdin_text = std::nullopt) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk")};
    argv = argv + args + std::vector<std::string>{"--data-dir", data_dir()};
    return testing::run_program(argv, dir.path(), std::move(stdin_text));
  }

  std::unique_ptr<testing::ChildProcess> start_headless(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "--headless", "--data-dir", data_dir(),
                                     "--stats-every", "0"};
    argv = argv + extra;
    auto options = testing::program_options(dir.path() + "/headless.out", dir.path() + "/headless.err");
    // One-second intervals let a test collect several rows in a sleep of two seconds or so.
    options.environment["CAMPAIGN_DESK_HISTORY_INTERVAL_SECONDS"] = "1";
    return std::make_unique<testing::ChildProcess>(argv + testing::exchange_args(*exchange), options);
  }

  // Two open orders count as quoting on both sides. An account the sandbox does not know yet gives
  // false, which lets this be polled from the moment the runner starts.
  bool quoting(const TestWallet& wallet) const {
    const auto account = exchange->account(wallet.address);
    return account && account->open_orders.size() == 2;
  }

  // The metrics port the runner logged; 0 until it has.
  int metrics_port() const {
    static const std::regex listening("INFO:metrics:listening on 127\\.0\\.0\\.1:([0-9]+)");
    std::smatch match;
    const std::string text = err();
    return std::regex_search(text, match, listening) ? std::stoi(match[1]) : 0;
  }

  // The account must already exist in the sandbox, since the result is dereferenced without a
  // check; call it once quoting() has held for the wallet.
  double points(const TestWallet& wallet) const { return exchange->account(wallet.address)->maker_points(); }

  // Returns void because ASSERT_TRUE needs that. A failed ASSERT leaves only this helper, not the
  // calling test.
  void stop(testing::ChildProcess& headless) {
    headless.send_signal(SIGINT);
    const auto code = headless.wait_for_exit(10s);
    ASSERT_TRUE(code.has_value()) << out();
    EXPECT_EQ(*code, 0) << out() << err();
  }

  testing::TempDir dir;
  std::unique_ptr<sandbox::SandboxExchange> exchange;
  const TestWallet first = test_wallet(61);
  const TestWallet second = test_wallet(62);
};

TEST_F(HistoryRecording, RowsCarryTheSandboxsPointsAndTheExportPrintsThem) {
  // The first run earns points; the second reads them at its login (the
  // grinder asks for points once in ten minutes) and records them.
  auto headless = start_headless();
  ASSERT_TRUE(wait_until([&] { return quoting(first) && quoting(second); }, 15s)) << out() << err();
  ASSERT_TRUE(wait_until([&] { return points(first) > 0 && points(second) > 0; }, 10s));
  stop(*headless);
  // Taken between the two runs, and rounded down because the metrics and the export are compared
  // exactly with whole points: 12.7 earned is expected as 12.
  const std::map<std::string, double> earned = {{first.address, std::floor(points(first))},
                                                {second.address, std::floor(points(second))}};

  // Port 0 asks the system for a free port, so the real number has to be read from the log by
  // metrics_port().
  headless = start_headless({"--metrics-listen", "127.0.0.1:0"});
  ASSERT_TRUE(wait_until([&] { return quoting(first) && quoting(second); }, 15s)) << out() << err();
  std::this_thread::sleep_for(2s);  // two intervals of one second
  // The same run serves the same figures to a scrape.
  ASSERT_NE(metrics_port(), 0) << err();
  const auto scrape = testing::plain_http_get(metrics_port(), "/metrics");
  ASSERT_TRUE(scrape.has_value());
  EXPECT_EQ(scrape->status, 200);
  for (const auto& [name, wallet] : {std::pair{"alpha", first}, std::pair{"beta", second}}) {
    // Doubled braces are fmt's escape for a literal one. The closing quote and comma make the
    // whole account name match, so the text sought is
    // campaign_desk_account_points{account="alpha", for the first account.
    const std::string series = fmt::format("campaign_desk_account_points{{account=\"{}\",", name);
    const auto at = scrape->body.find(series);
    ASSERT_NE(at, std::string::npos) << scrape->body;
    // Skips the remaining labels to the "} " that ends them. The rest of the body follows the
    // value, but stod stops at the first character that is not part of a number, so "} 12" and a
    // new line give 12.
    const auto value = scrape->body.substr(scrape->body.find("} ", at) + 2);
    EXPECT_EQ(std::stod(value), earned.at(wallet.address)) << name;
  }
  if (const auto problems = testing::promtool_metrics_problems(scrape->body)) {
    EXPECT_EQ(*problems, "");
  }
  stop(*headless);

  const auto exported = run({"history", "export", "--format", "json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const Json rows = Json::parse(exported.out);
  std::map<std::string, int> rows_of;
  std::map<std::string, double> two_sided_of;
  std::map<std::string, Json> last_points_of;
  for (const auto& row : rows) {
    const std::string wallet = row.at("wallet").get<std::string>();
    ++rows_of[wallet];
    two_sided_of[wallet] += row.at("two_sided_seconds").get<double>();
    // Later rows overwrite earlier ones, leaving the last recorded figure in export order. Null
    // rows are passed over, as they would otherwise replace a real figure.
    if (!row.at("points_raw").is_null()) last_points_of[wallet] = row.at("points_raw");
    EXPECT_EQ(row.at("account").get<std::string>(), wallet == first.address ? "alpha" : "beta");
  }
  for (const auto& [wallet, points] : earned) {
    SCOPED_TRACE(wallet);
    // Looking up a wallet without rows creates a zero entry, so a missing account fails here
    // instead of going unnoticed.
    EXPECT_GE(rows_of[wallet], 2);
    EXPECT_EQ(last_points_of[wallet], Json(points)) << exported.out;
    EXPECT_GT(two_sided_of[wallet], 0);
  }

  const auto one = run({"history", "export", "--account", "beta", "--since", "2020-01-01"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // Without --format the export is CSV. Searching backwards from position 0 can match only at the
  // very start, so this tests for a prefix.
  EXPECT_EQ(one.out.rfind("start,account,wallet,points_raw,", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("alpha"), std::string::npos);
  EXPECT_NE(one.out.find(",beta," + second.address + ","), std::string::npos) << one.out;

  const auto bad = run({"history", "export", "--since", "yesterday"});
  EXPECT_EQ(bad.exit_code, 2);

  // The marks the accounts quoted around, recorded every interval here, are
  // a market the lab can follow: the sandbox's still 100000.
  const auto lab = run({"lab", "--history-prices", "--json", dir.path() + "/lab.json"});
  ASSERT_EQ(lab.exit_code, 0) << lab.out << lab.err;
  static const std::regex recorded("recorded marks \\S+ to \\S+ \\(([0-9]+) points\\)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(lab.out, match, recorded)) << lab.out;
  // The first group of the pattern is the number of recorded points, so "(5 points)" gives 5.
  EXPECT_GE(std::stoi(match[1]), 3);
  const Json lab_rows = Json::parse(testing::read_text_file(dir.path() + "/lab.json"));
  EXPECT_GT(lab_rows.at("rows").at(0).at("points_per_hour").get<double>(), 0) << lab_rows.dump();

  testing::TempDir empty;
  // Calls run_program directly because run() would add the fixture's data folder, which has a
  // history by now.
  const auto nothing = testing::run_program(
      {testing::program_path("campaign_desk"), "lab", "--history-prices", "--data-dir", empty.path()}, empty.path());
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_NE(nothing.err.find("没有历史记录"), std::string::npos) << nothing.err;
}

// A restart within the UTC day: what the history says the accounts' fills
// cost since the midnight counts towards the daily limits, the account's
// own (it ends before any order) and all accounts' (every one is stopped and
// the run goes on until its signal).
TEST_F(HistoryRecording, TheDaysCostInTheHistoryCountsTowardsTheDailyLimitsOfARestart) {
  struct Case {
    const char* what;
    const char* settings;
    double first_cost, second_cost;
    // Whether beta is expected to go on quoting while alpha is stopped.
    bool second_quotes;
    std::vector<std::string> lines;
  };
  // In the first case alpha's 0.30 passes the limit of 0.20 and beta's 0.10 does not, so only
  // alpha stops. In the second neither cost matters alone, but 0.30 + 0.40 = 0.70 passes the
  // shared 0.50 and both stop.
  const Case cases[] = {
      {"the account's own limit", R"({"max_daily_loss_usd": 0.2})", 0.3, 0.1, true,
       {"📊 alpha 今日（UTC）此前的手续费和平仓亏损 $0.30 计入每日亏损上限",
        "[alpha] ⛔ 今日（UTC）手续费和平仓亏损 $0.30 已达每日亏损上限 $0.20，停止该账户"}},
      {"all accounts' limit", R"({"fleet_max_daily_loss_usd": 0.5})", 0.3, 0.4, false,
       {"⛔ 今日（UTC）全部账户手续费和平仓亏损 $0.70 已达全部账户每日亏损上限 $0.50，停止所有账户",
        "⏹️ 2 个账户已停止（全部账户每日亏损上限）"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Costs left from the case before would be added to this one's. In the first round there may
    // be no file, which remove() accepts without an error.
    std::filesystem::remove(history_file());
    {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
      // The enclosing block destroys the store before the runner opens the same file.
      HistoryStore store(history_file());
      std::vector<IntervalFigures> rows;
      for (const auto& [name, wallet, cost] :
           {std::tuple{"alpha", first, c.first_cost}, std::tuple{"beta", second, c.second_cost}}) {
        IntervalFigures figures;
        figures.wallet = wallet.address;
        figures.name = name;
        figures.fills = 1;
        figures.cost_usd = cost;
        rows.push_back(figures);
      }
      // Unix time modulo 86400 is the number of seconds since midnight UTC. For 1700000000 that is
      // 80000, so the row starts at 1699920000, the first second that belongs to today.
      store.write_interval(now - now % 86400, rows);
    }
    const std::string settings = dir.path() + "/settings.json";
    // The temporary stream closes at the end of the statement, so the settings are complete on
    // disk before the runner starts.
    std::ofstream(settings) << c.settings;

    auto headless = start_headless({"--settings", settings});
    // Each line is sought in the whole output, so their order is not checked.
    for (const std::string& line : c.lines)
      ASSERT_TRUE(wait_until([&] { return out().find(line) != std::string::npos; }, 15s)) << line << "\n" << out();
    if (c.second_quotes) {
      ASSERT_TRUE(wait_until([&] { return quoting(second); }, 15s)) << out();
      // Alpha must be stopped before it quotes at all, so its message about a successful two-sided
      // quote may not appear.
      EXPECT_EQ(out().find("[alpha] ✅ 双边挂单成功"), std::string::npos) << out();
    } else {
      ASSERT_TRUE(wait_until([&] { return out().find("⏹️ 2 个账户已停止（全部账户每日亏损上限）") != std::string::npos; }, 15s));
      // An empty result means the process was still running after the full second.
      EXPECT_FALSE(headless->wait_for_exit(1s).has_value()) << "the run goes on";
      // The exchange outlives both cases, so zero also requires that beta's orders from the first
      // case are gone.
      EXPECT_EQ(exchange->account(second.address)->open_orders.size(), 0u);
    }
    EXPECT_EQ(exchange->account(first.address)->open_orders.size(), 0u);
    stop(*headless);
  }
}

TEST_F(HistoryRecording, AHistoryThatCannotBeWrittenIsReportedOnceAndQuotingGoesOn) {
  // 8192 bytes of text lack the header of a SQLite database, so the file exists but cannot be
  // opened as one. It has to be in place before the runner starts.
  std::ofstream(history_file()) << std::string(8192, 'x');
  auto headless = start_headless();
  ASSERT_TRUE(wait_until([&] { return quoting(first) && quoting(second); }, 15s)) << out() << err();
  std::this_thread::sleep_for(2500ms);  // more than two intervals, each failing
  EXPECT_TRUE(quoting(first) && quoting(second));
  stop(*headless);
  const std::string output = out();
  const auto first_line = output.find("⚠️ 历史记录暂停：");
  ASSERT_NE(first_line, std::string::npos) << output;
  // Searching from one position past the first warning finds a second one, if several failed
  // intervals had each reported.
  EXPECT_EQ(output.find("⚠️ 历史记录暂停：", first_line + 1), std::string::npos) << output;
}

}  // namespace
}  // namespace campaign_desk
