// The account tab: adding with its checks, the list's cells, which accounts
// the actions work on, login in the background, logout and delete.
#include <atomic>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "gui/table_models.h"
#include "tests/gui/gui_test_support.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

class AccountTab : public GuiTest {
 protected:
  void fill_form(const std::string& name, const std::string& wallet, const std::string& key,
                 const std::string& proxy = "") {
    find<QLineEdit>("acc_name_entry")->setText(QString::fromStdString(name));
    find<QLineEdit>("acc_wallet_entry")->setText(QString::fromStdString(wallet));
    find<QLineEdit>("acc_key_entry")->setText(QString::fromStdString(key));
    find<QLineEdit>("acc_proxy_entry")->setText(QString::fromStdString(proxy));
  }
  QString cell(int row, int column) {
    auto* table = find<QTableView>("account_tree");
    return table->model()->index(row, column).data().toString();
  }
  std::string lower_hex(const std::string& wallet) { return QString::fromStdString(wallet.substr(2)).toLower().toStdString(); }
};

TEST_F(AccountTab, AddChecksTheFormAndStoresTheChecksumAddress) {
  open_window();
  const KeyedWallet account = keyed_wallet(0);
  const std::string hex = lower_hex(account.wallet);

  struct Case {
    std::string name, wallet, key;
    QMessageBox::Icon icon;
    QString title, text_start;
  } refused[] = {
      {"", account.wallet, account.key, QMessageBox::Warning, "提示", "请填写所有必填字段"},
      {"a", "   ", account.key, QMessageBox::Warning, "提示", "请填写所有必填字段"},
      {"a", account.wallet, "", QMessageBox::Warning, "提示", "请填写所有必填字段"},
      {"a", hex.substr(1), account.key, QMessageBox::Critical, "错误", "钱包地址格式无效: "},
      {"a", "0x" + hex.substr(0, 39) + "g", account.key, QMessageBox::Critical, "错误", "钱包地址格式无效: "},
      {"a", hex, keyed_wallet(1).key, QMessageBox::Critical, "错误", "私钥无效: "},
      // A terminal escape sequence (or any control character) in the name.
      {"a\x1b[2J", account.wallet, account.key, QMessageBox::Critical, "错误", "账户名称不能包含控制字符"},
      {"a\tb", account.wallet, account.key, QMessageBox::Critical, "错误", "账户名称不能包含控制字符"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.wallet);
    const std::size_t shown = watcher->boxes().size();
    fill_form(c.name, c.wallet, c.key);
    click("add_account_btn");
    ASSERT_EQ(watcher->boxes().size(), shown + 1);
    EXPECT_EQ(watcher->boxes().back().icon, c.icon);
    EXPECT_EQ(watcher->boxes().back().title, c.title);
    EXPECT_TRUE(watcher->boxes().back().text.startsWith(c.text_start)) << watcher->boxes().back().text.toStdString();
    EXPECT_EQ(find<QLineEdit>("acc_wallet_entry")->text().toStdString(), c.wallet);  // the form keeps what was typed
    EXPECT_TRUE(manager->get_all_accounts().empty());
  }
  // A key is never quoted back.
  for (const auto& box : watcher->boxes()) EXPECT_FALSE(box.text.contains(QString::fromStdString(keyed_wallet(1).key)));

  // Lower case without "0x": stored in its EIP-55 form; the form empties, the chain stays.
  find<QComboBox>("acc_chain_var")->setCurrentText("solana");
  fill_form("  主账户 ", hex, "0x" + account.key, "http://user:secret@10.0.0.1:8080");
  click("add_account_btn");
  const auto accounts = manager->get_all_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].wallet_address, account.wallet);
  EXPECT_EQ(accounts[0].name, "主账户");
  EXPECT_EQ(accounts[0].chain, "solana");
  EXPECT_EQ(accounts[0].private_key.str(), account.key);
  EXPECT_EQ(find<QLineEdit>("acc_name_entry")->text(), "");
  EXPECT_EQ(find<QLineEdit>("acc_key_entry")->text(), "");
  EXPECT_EQ(find<QComboBox>("acc_chain_var")->currentText(), "solana");
  EXPECT_TRUE(log_has("✅ 账户已添加：主账户"));
  EXPECT_TRUE(log_has("   📡 代理: http://10.0.0.1:8080"));
  EXPECT_EQ(text_of("status_var"), "✅ 主账户 已添加");
  EXPECT_EQ(cell(0, 0), "主账户");

  // The same address again, "0x" and upper-case hex digits: already there.
  fill_form("again", "0x" + QString::fromStdString(hex).toUpper().toStdString(), account.key);
  click("add_account_btn");
  EXPECT_EQ(watcher->boxes().back().text, "钱包地址已存在");
  EXPECT_EQ(manager->get_all_accounts().size(), 1u);
}

TEST_F(AccountTab, ListCellsShowMaskedShortenedValues) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("long", "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23", kKey, "bsc",
                       "socks5://someone:pw@proxy.example.com:1080");
  manager->add_account("none", "0xB", kKey, "solana");
  manager->update_account("0xB", [](AccountInfo& account) { account.strategy_order_size = "0"; });
  open_window();
  EXPECT_EQ(cell(0, 1), "0x2c7536E3605D9C16a7...");
  EXPECT_EQ(cell(0, 2), "BSC");
  EXPECT_EQ(cell(0, 3), "socks5://proxy.examp...");
  EXPECT_EQ(cell(0, 4), "默认");
  EXPECT_EQ(cell(0, 5), "⭕ 未登录");
  EXPECT_EQ(cell(1, 1), "0xB...");
  EXPECT_EQ(cell(1, 3), "无");
  EXPECT_EQ(cell(1, 4), "自定义");
  auto* table = find<QTableView>("account_tree");
  EXPECT_EQ(table->model()->index(0, 0).data(gui::kWalletRole).toString(), "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23");
}

TEST_F(AccountTab, ActionsWorkOnTheSelectedRowsOwnAccountsEvenWithOneName) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("twin", "0xA", kKey);
  manager->add_account("twin", "0xB", kKey);
  open_window();

  select_account_rows({1});
  EXPECT_EQ(gui->get_selected_wallets(), std::vector<std::string>{"0xB"});
  select_account_rows({0, 1});
  EXPECT_EQ(gui->get_selected_wallets(), (std::vector<std::string>{"0xA", "0xB"}));

  // Delete the second twin: the first stays.
  select_account_rows({1});
  click("delete_selected_btn");
  ASSERT_EQ(watcher->boxes().size(), 1u);
  EXPECT_EQ(watcher->boxes()[0].title, "确认");
  EXPECT_EQ(watcher->boxes()[0].text, "删除 1 个账户？");
  ASSERT_TRUE(wait_until([&] { return log_has("🗑️ 1 个账户已删除"); }));
  const auto accounts = manager->get_all_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].wallet_address, "0xA");
  EXPECT_TRUE(log_has("🗑️ 1 个账户已删除"));
  EXPECT_EQ(read_bytes(accounts_file).find("0xB"), std::string::npos);
}

TEST_F(AccountTab, WithNothingSelectedActionsUseTheAccountAddedLastOrRefuse) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("stored", "0xA", kKey);
  open_window();
  const char* actions[] = {"login_selected_btn", "logout_selected_btn", "config_strategy_btn", "delete_selected_btn"};
  for (const char* action : actions) {
    const std::size_t shown = watcher->boxes().size();
    click(action);
    ASSERT_EQ(watcher->boxes().size(), shown + 1) << action;
    EXPECT_EQ(watcher->boxes().back().title, "提示");
    EXPECT_EQ(watcher->boxes().back().text, "请选择账户");
  }

  // Two accounts named alike; the one just added is the one chosen.
  const KeyedWallet added = keyed_wallet(0);
  manager->add_account("twin", "0xB", kKey);
  gui->update_account_list();
  find<QLineEdit>("acc_name_entry")->setText("twin");
  find<QLineEdit>("acc_wallet_entry")->setText(QString::fromStdString(added.wallet));
  find<QLineEdit>("acc_key_entry")->setText(QString::fromStdString(added.key));
  click("add_account_btn");
  EXPECT_EQ(gui->get_selected_wallets(), std::vector<std::string>{added.wallet});
  EXPECT_TRUE(log_has("💡 自动选择最后操作的账户: twin"));

  // Once that account is gone, nothing is chosen.
  manager->remove_account(added.wallet);
  EXPECT_TRUE(gui->get_selected_wallets().empty());
}

TEST_F(AccountTab, LoginRunsInTheBackgroundWithOneBoxPerFailure) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  for (const char* wallet : {"0xA", "0xB", "0xC", "0xD", "0xE", "0xF", "0x7"})
    manager->add_account(std::string("acct-") + wallet, wallet, kKey);
  logins->failing = {"0xB", "0xE"};
  open_window();

  select_account_rows({0, 1, 2, 3, 4, 5, 6});
  click("login_selected_btn");
  // The click returns at once, with its two lines.
  const QStringList entries = log_entries();
  EXPECT_EQ(entries.mid(entries.size() - 2),
            (QStringList{"🔄 后台登录 7 个账户（并发模式）...", "🔄 后台登录 7 个账户，请稍候..."}));

  ASSERT_TRUE(watcher->wait_for(2)) << watcher->describe();
  ASSERT_TRUE(gui->background_tasks().wait_idle(10000));
  ASSERT_TRUE(wait_until([&] { return cell(0, 5) == "✅ 已登录"; }));
  std::set<QString> failed;
  for (const auto& box : watcher->boxes()) {
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.title, "登录失败");
    failed.insert(box.text);
  }
  const QString expected =
      QStringLiteral("账户登录失败！\n\n钱包: %1\n错误: 401 Unauthorized: bad signature\n\n💡 请运行 test_auth 进行详细诊断");
  EXPECT_EQ(failed, (std::set<QString>{expected.arg("0xB"), expected.arg("0xE")}));
  EXPECT_EQ(manager->session_count(), 5u);
  EXPECT_EQ(cell(1, 5), "⭕ 未登录");
  EXPECT_EQ(cell(6, 5), "✅ 已登录");
  QTest::qWait(150);  // the pump
  EXPECT_TRUE(log_has("🔐 正在登录 0xC..."));
  EXPECT_TRUE(log_has("✅ acct-0xC 登录成功"));
  EXPECT_TRUE(log_has("   别名: alias-acct-0xC"));
  EXPECT_TRUE(log_has("❌ 0xB 登录失败: 401 Unauthorized: bad signature"));
}

TEST_F(AccountTab, LogoutStopsRunningGrindersAndCountsEveryWallet) {
  manager = std::make_shared<AccountManager>(accounts_file, logins);
  manager->add_account("one", "0xA", kKey);
  manager->add_account("two", "0xB", kKey);
  open_window();
  log_in({"0xA"});
  const auto grinder = manager->get_session("0xA")->dual_grinder;
  grinder->start();
  ASSERT_TRUE(wait_until([&] { return grinder->running(); }));
  // The history's interval in progress is written once the grinder stopped
  // and before its session goes, so that its costs reach the history.
  std::atomic<int> flushes = 0;
  std::atomic<bool> stopped_and_still_logged_in = false;
  gui->set_history_flush([&] {
    ++flushes;
    stopped_and_still_logged_in = !grinder->running() && manager->get_session("0xA").has_value();
  });

  select_account_rows({0, 1});
  click("logout_selected_btn");
  ASSERT_TRUE(gui->background_tasks().wait_idle(10000));
  ASSERT_TRUE(wait_until([&] { return cell(0, 5) == "⭕ 未登录" && log_has("🚪 2 个账户已登出"); }));
  EXPECT_FALSE(grinder->running());
  EXPECT_EQ(manager->session_count(), 0u);
  EXPECT_TRUE(log_has("🚪 2 个账户已登出"));
  EXPECT_EQ(cell(0, 5), "⭕ 未登录");
  grinder->join_worker();
  EXPECT_GE(logins->exchange_of("0xA")->count("cancel_all_orders"), 1u);
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(stopped_and_still_logged_in);
}

}  // namespace
}  // namespace campaign_desk::testing
