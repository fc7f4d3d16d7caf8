// What a stop leaves on the exchange: the open orders and positions asked
// for once the workers have ended, one user-log line per account that is not
// clean, and a failed question never taken for a clean account.
#include "accounts/stop_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "accounts/effective_settings.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/user_log.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// An open-order answer is an object with its list under "result"; the checks count the entries and
// do not look at the ids.
const Json kTwoOrders = {{"result", Json::array({Json{{"id", 1}}, Json{{"id", 2}}})}};

TEST(StopCheck, CountsWhatIsLeftAndNeverTakesAFailedQuestionForClean) {
  // A position counts when its quantity is not zero, whether given as text or number: "0.005" and
  // 0 make one, and "-0.01" counts as well. Null means no positions, and a bare object is taken as
  // one record. A missing list or quantity is a failure, since reading it as zero would report the
  // account as clean.
  const struct {
    const char* what;
    Answer open_orders;
    Answer positions;
    std::size_t orders;
    std::size_t held;
    bool failed;
    std::string line;  // "" when clean
  } cases[] = {
      {"nothing left", reply({{"result", Json::array()}}), reply(Json::array()), 0, 0, false, ""},
      {"no position as null", reply({{"result", Json::array()}}), reply(nullptr), 0, 0, false, ""},
      {"a closed position", reply({{"result", Json::array()}}), reply(Json::array({Json{{"qty", "0"}}})), 0, 0, false,
       ""},
      {"orders and a position", reply(kTwoOrders),
       reply(Json::array({Json{{"qty", "0.005"}}, Json{{"qty", 0}}})), 2, 1, false,
       "[alpha] ⚠️ 停止后仍有 2 个挂单、1 个持仓，请检查交易所"},
      {"a short position as one record", reply({{"result", Json::array()}}), reply({{"qty", "-0.01"}}), 0, 1, false,
       "[alpha] ⚠️ 停止后仍有 0 个挂单、1 个持仓，请检查交易所"},
      {"the order query fails", fail_status(500, "Internal Server Error"), reply(Json::array()), 0, 0, true,
       "[alpha] ⚠️ 停止后无法确认交易所上的挂单和持仓：500"},
      {"the position query times out", reply({{"result", Json::array()}}), fail_timeout(), 0, 0, true,
       "[alpha] ⚠️ 停止后无法确认交易所上的挂单和持仓：Read timed out"},
      {"an order answer without its list", reply({{"code", 0}}), reply(Json::array()), 0, 0, true,
       "[alpha] ⚠️ 停止后无法确认交易所上的挂单和持仓：open-order list expected"},
      {"a position without qty", reply({{"result", Json::array()}}), reply(Json::array({Json{{"side", "buy"}}})), 0, 0,
       true, "[alpha] ⚠️ 停止后无法确认交易所上的挂单和持仓：position record without qty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new exchange for each case, so the first recorded call checked at the end belongs to this
    // case.
    auto exchange = std::make_shared<FakeExchange>(std::make_shared<ManualClock>());
    exchange->set_default("get_open_orders", c.open_orders);
    exchange->set_default("get_positions", c.positions);
    // No grinder is set: the check works from the wallet address, the exchange and the account
    // name.
    SessionRecord session;
    session.wallet_address = "0xA";
    session.api = exchange;
    session.account.name = "alpha";
    UserLog log;

    const std::vector<LeftBehind> left = check_after_stop({session}, log.callback());

    const std::vector<std::string> lines = log.lines();
    // A clean account appears neither in the result nor in the log, so an empty result means
    // nothing was found.
    if (c.line.empty()) {
      EXPECT_TRUE(left.empty());
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "alpha");
    EXPECT_EQ(left[0].wallet_address, "0xA");
    // In the failed cases both counts are 0, as they would be for a clean account. `failure` is
    // what tells the two apart, so callers must look at it first.
    EXPECT_EQ(left[0].failure.has_value(), c.failed);
    EXPECT_EQ(left[0].open_orders, c.orders);
    EXPECT_EQ(left[0].positions, c.held);
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is compared, because in the failed cases more error text may follow the
    // part listed in the table.
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
    if (c.failed) {
      EXPECT_TRUE(lines[0].ends_with("，请检查交易所")) << lines[0];
    }
    EXPECT_EQ(exchange->calls_of("get_open_orders").at(0).args.value("symbol", ""), "BTC-USD");
  }
}

// A check that has run out of time begins no question: the accounts not
// asked count as unknown, never as clean.
TEST(StopCheck, AccountsNotAskedInTheCheckTimeAreUnknown) {
  auto exchange = std::make_shared<FakeExchange>(std::make_shared<ManualClock>());
  exchange->set_default("get_open_orders", reply({{"result", Json::array()}}));
  exchange->set_default("get_positions", reply(Json::array()));
  SessionRecord session;
  session.wallet_address = "0xA";
  session.api = exchange;
  session.account.name = "alpha";
  UserLog log;

  // With no time allowed, the deadline has passed before the first question. The same session is
  // given twice to show that entries are handled one by one and not merged by wallet.
  const std::vector<LeftBehind> left = check_after_stop({session, session}, log.callback(), 1, std::chrono::milliseconds(0));

  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].failure.has_value());
  EXPECT_EQ(left_behind_line(left[0]), "alpha：无法确认（停止后的检查超时，未询问交易所）");
  // The exchange would have answered that nothing is left, so the empty call list shows that the
  // unknown result comes from not asking.
  EXPECT_TRUE(exchange->calls_of("get_open_orders").empty());
  EXPECT_EQ(log.lines().size(), 2u);
}

// Two running accounts; the stop's cancels of one fail, so its two orders
// stay: only that account is named, after its worker has ended.
TEST(StopCheck, AFailedCancelAtStopIsNamedOnceTheWorkersHaveEnded) {
  diag::set_stderr_enabled(false);
  ScopedPrintCapture quiet;
  StoreFolder folder;
  auto logins = std::make_shared<FakeLogins>();
  AccountManager manager(folder.file, logins);
  manager.add_account("alpha", "0xA", kKey);
  manager.add_account("beta", "0xB", kKey);
  ASSERT_TRUE(manager.authenticate_account("0xA").success);
  ASSERT_TRUE(manager.authenticate_account("0xB").success);
  // The failing answers are set after the login, so they affect only the run and its stop. The
  // order list is a fixed answer, so the two orders remain whatever is cancelled.
  auto stuck = logins->exchange_of("0xA");
  stuck->set_default("get_open_orders", reply(kTwoOrders));
  stuck->set_default("cancel_all_orders", fail_status(503, "Service Unavailable"));

  // One copy of the records serves start, stop and the final check, so the three steps work on the
  // same grinders.
  const std::vector<SessionRecord> sessions = manager.get_all_sessions();
  UserLog log;
  const Json settings = settings_json(default_global_settings());
  for (const auto& session : sessions) AccountManager::start_session(session, settings, log.callback());
  // The result counts the grinders stopped, not the cancels that worked, so it is 2 although 0xA's
  // cancel was refused.
  ASSERT_EQ(stop_sessions(sessions, log.callback()), 2);

  // stop_sessions only asks the workers to end. finish_stop waits for them, here up to ten
  // seconds, and then asks the exchange; asking earlier could count orders that a worker's exit
  // cancel was about to remove.
  const StopOutcome outcome = finish_stop(sessions, std::chrono::seconds(10), log.callback());

  // Both workers ended in time, so the orders left behind alone make the outcome not clean.
  EXPECT_TRUE(outcome.unfinished.empty());
  ASSERT_EQ(outcome.left_behind.size(), 1u);
  EXPECT_EQ(outcome.left_behind[0].name, "alpha");
  EXPECT_EQ(outcome.left_behind[0].open_orders, 2u);
  EXPECT_EQ(left_behind_line(outcome.left_behind[0]), "alpha：2 个挂单、0 个持仓");
  EXPECT_FALSE(outcome.clean());
  for (const auto& session : sessions) EXPECT_FALSE(session.dual_grinder->running());
  // The question came after the worker's exit cancel.
  const std::vector<std::string> ops = stuck->ops();
  // Searching from the back finds the last call of each kind, and the distance from `rbegin` is
  // smaller for the later one. If the calls end with cancel, orders, positions, the query is at 0
  // and the cancel at 2, so the check holds.
  const auto last_cancel = std::find(ops.rbegin(), ops.rend(), "cancel_all_orders");
  const auto last_query = std::find(ops.rbegin(), ops.rend(), "get_positions");
  EXPECT_LT(last_query - ops.rbegin(), last_cancel - ops.rbegin());
  std::size_t warnings = 0;
  for (const auto& line : log.lines()) {
    // The log also receives lines from the start and the stop, so only those with the after-stop
    // wording are counted.
    if (line.find("停止后") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(line, "[alpha] ⚠️ 停止后仍有 2 个挂单、0 个持仓，请检查交易所");
  }
  // One warning for two accounts: beta's orders and positions were found empty, so it is not
  // mentioned.
  EXPECT_EQ(warnings, 1u);
  manager.logout_all_accounts();
  diag::set_stderr_enabled(true);
}

}  // namespace
}  // namespace campaign_desk::testing
