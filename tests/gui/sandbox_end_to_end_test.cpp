// The window against the in-process sandbox exchange over real TLS: add an
// account, log in, start, watch both quotes, stop, nothing left resting.
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "accounts/session_actions.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/gui/gui_test_support.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk::testing {
namespace {

// Runs the window against an exchange living in the same process, with the real session factory in
// place of the fake logins. The test works the widgets by name and checks both sides: what the
// window shows and which orders the exchange holds. SetUp() creates the exchange before the
// factory, whose client settings are made from it. TearDown() closes the window first, so that no
// session is left using the exchange when it is destroyed.
class WindowAgainstSandbox : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    sandbox::SandboxSettings settings;
    // With no volatility and a fixed mark, price moves give the quotes no reason to change while
    // the test counts them.
    settings.volatility_bps = 0;
    exchange = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange->set_mark_price("BTC-USD", 100000.0);
    factory = std::make_shared<ExchangeSessionFactory>(sandbox_client_settings(*exchange));
  }
  void TearDown() override {
    close_window();
    exchange.reset();
    GuiTest::TearDown();
  }
  QString stats_cell(int row, int column) {
    // A cell that does not exist yet reads as an empty string, so this can be polled before the
    // table has rows.
    return find<QTableView>("stats_tree")->model()->index(row, column).data().toString();
  }

  std::unique_ptr<sandbox::SandboxExchange> exchange;
  std::shared_ptr<ExchangeSessionFactory> factory;
};

TEST_F(WindowAgainstSandbox, AddLogInStartQuoteStopLeavesNoOrder) {
  open_window(factory);
  find<QLineEdit>("acc_name_entry")->setText("沙盒账户");
  // Typed in lower case on purpose: the stored address is expected back in its mixed-case checksum
  // form.
  find<QLineEdit>("acc_wallet_entry")->setText(QString::fromLatin1(kDocsWalletAddress).toLower());
  find<QLineEdit>("acc_key_entry")->setText(QString::fromLatin1(kDocsWalletKey));
  click("add_account_btn");
  ASSERT_EQ(manager->get_all_accounts().size(), 1u) << watcher->describe();
  const std::string wallet = manager->get_all_accounts()[0].wallet_address;
  EXPECT_EQ(wallet, kDocsWalletAddress);

  // Nothing selected: the account just added is the one logged in.
  click("login_selected_btn");
  ASSERT_TRUE(wait_until([&] {
    return find<QTableView>("account_tree")->model()->index(0, 5).data().toString() == "✅ 已登录";
  }, 15000)) << watcher->describe();
  EXPECT_TRUE(watcher->boxes().empty()) << watcher->describe();

  click("start_all_btn");
  ASSERT_TRUE(wait_until([&] { return stats_cell(0, 5) == "✅" && stats_cell(0, 6) == "✅"; }, 15000))
      << log_entries().join("\n").toStdString();
  EXPECT_EQ(exchange->account(wallet)->open_orders.size(), 2u);
  EXPECT_EQ(text_of("global_status_var"), "▶️ 1 个账户运行中");

  click("stop_all_btn");
  ASSERT_TRUE(wait_until([&] { return text_of("global_status_var") == "⏸️ 已停止"; }, 15000));
  const auto sessions = manager->get_all_sessions();
  // The window can say stopped while workers are still finishing. The orders are counted only
  // after no worker is left in the returned list.
  EXPECT_TRUE(wait_for_grinder_workers(sessions, std::chrono::seconds(10)).empty());
  EXPECT_EQ(exchange->account(wallet)->open_orders.size(), 0u);
  // Gives the workers' queued lines time to reach the panel.
  QTest::qWait(150);
  EXPECT_TRUE(log_has("✅ 沙盒账户 已启动"));
  EXPECT_TRUE(log_has("⏹️ 沙盒账户 已停止"));
  // No secret reached the log panel.
  const QString all = log_entries().join("\n");
  // The key's first two characters are left out of the search, so it would also be found written
  // without them.
  EXPECT_FALSE(all.contains(QString::fromLatin1(kDocsWalletKey).mid(2)));
}

}  // namespace
}  // namespace campaign_desk::testing
