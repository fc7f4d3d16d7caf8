// The history the headless runner records: rows per account and interval
// whose points are the sandbox's own, exported by "history export"; and a
// history file that cannot be written, which never stops the quoting.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "common/diag_log.h"
#include "common/json.h"
#include "tests/integration/app/program_support.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using testing::operator+;
using testing::TestWallet;
using testing::test_wallet;
using testing::wait_until;

class HistoryRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(testing::program_path("campaign_desk"))) GTEST_SKIP() << "campaign_desk is not built";
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;
    exchange = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange->set_mark_price("BTC-USD", 100000.0);
    for (const auto& [name, wallet] : {std::pair{"alpha", first}, std::pair{"beta", second}}) {
      const auto added = run({"accounts", "add", "--name", name, "--wallet", wallet.address}, wallet.key);
      ASSERT_EQ(added.exit_code, 0) << added.err;
    }
  }
  void TearDown() override { diag::set_stderr_enabled(true); }

  std::string data_dir() const { return dir.path() + "/data"; }
  std::string history_file() const { return data_dir() + "/history.sqlite3"; }
  std::string out() const { return testing::read_text_file(dir.path() + "/headless.out"); }
  std::string err() const { return testing::read_text_file(dir.path() + "/headless.err"); }

  testing::ProgramResult run(std::vector<std::string> args, std::optional<std::string> stdin_text = std::nullopt) {
    std::vector<std::string> argv = {testing::program_path("campaign_desk")};
    argv = argv + args + std::vector<std::string>{"--data-dir", data_dir()};
    return testing::run_program(argv, dir.path(), std::move(stdin_text));
  }

  std::unique_ptr<testing::ChildProcess> start_headless() {
    std::vector<std::string> argv = {testing::program_path("campaign_desk"), "--headless", "--data-dir", data_dir(),
                                     "--stats-every", "0"};
    auto options = testing::program_options(dir.path() + "/headless.out", dir.path() + "/headless.err");
    options.environment["CAMPAIGN_DESK_HISTORY_INTERVAL_SECONDS"] = "1";
    return std::make_unique<testing::ChildProcess>(argv + testing::exchange_args(*exchange), options);
  }

  bool quoting(const TestWallet& wallet) const {
    const auto account = exchange->account(wallet.address);
    return account && account->open_orders.size() == 2;
  }

  double points(const TestWallet& wallet) const { return exchange->account(wallet.address)->maker_points(); }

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
  const std::map<std::string, double> earned = {{first.address, std::floor(points(first))},
                                                {second.address, std::floor(points(second))}};

  headless = start_headless();
  ASSERT_TRUE(wait_until([&] { return quoting(first) && quoting(second); }, 15s)) << out() << err();
  std::this_thread::sleep_for(2s);  // two intervals of one second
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
    if (!row.at("points").is_null()) last_points_of[wallet] = row.at("points");
    EXPECT_EQ(row.at("account").get<std::string>(), wallet == first.address ? "alpha" : "beta");
  }
  for (const auto& [wallet, points] : earned) {
    SCOPED_TRACE(wallet);
    EXPECT_GE(rows_of[wallet], 2);
    EXPECT_EQ(last_points_of[wallet], Json(points)) << exported.out;
    EXPECT_GT(two_sided_of[wallet], 0);
  }

  const auto one = run({"history", "export", "--account", "beta", "--since", "2020-01-01"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out.rfind("start,account,wallet,points,", 0), 0u) << one.out;
  EXPECT_EQ(one.out.find("alpha"), std::string::npos);
  EXPECT_NE(one.out.find(",beta," + second.address + ","), std::string::npos) << one.out;

  const auto bad = run({"history", "export", "--since", "yesterday"});
  EXPECT_EQ(bad.exit_code, 2);
}

TEST_F(HistoryRecording, AHistoryThatCannotBeWrittenIsReportedOnceAndQuotingGoesOn) {
  std::ofstream(history_file()) << std::string(8192, 'x');
  auto headless = start_headless();
  ASSERT_TRUE(wait_until([&] { return quoting(first) && quoting(second); }, 15s)) << out() << err();
  std::this_thread::sleep_for(2500ms);  // more than two intervals, each failing
  EXPECT_TRUE(quoting(first) && quoting(second));
  stop(*headless);
  const std::string output = out();
  const auto first_line = output.find("⚠️ 历史记录暂停：");
  ASSERT_NE(first_line, std::string::npos) << output;
  EXPECT_EQ(output.find("⚠️ 历史记录暂停：", first_line + 1), std::string::npos) << output;
}

}  // namespace
}  // namespace campaign_desk
