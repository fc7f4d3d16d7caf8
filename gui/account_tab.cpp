// The account tab: the add form, the account list and the actions on the
// selected accounts (login in the background, logout, delete, strategy).
#include <QBoxLayout>
#include <QFontMetrics>
#include <QComboBox>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "accounts/account_input.h"
#include "accounts/session_actions.h"
#include "accounts/session_renewal.h"
#include "common/exception_text.h"
#include "gui/dual_campaign_gui.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/passphrase_dialogs.h"
#include "gui/table_models.h"

namespace campaign_desk::gui {
namespace {

// One half of a form row: caption, entry and anything after it.
QHBoxLayout* form_half(QWidget* parent, const QString& caption, QLineEdit* entry, int gap) {
  // Has no parent yet; adding it to the grid in create_account_tab() hands over ownership.
  auto* half = new QHBoxLayout;
  half->setSpacing(0);
  half->addWidget(make_label(parent, caption, ui_font(10), COLORS.text));
  half->addSpacing(gap);
  // Only the entry stretches, so captions keep their width when the window is resized.
  half->addWidget(entry, 1);
  return half;
}

}  // namespace

// Builds the tab from top to bottom: form, action buttons, passphrase buttons, list. The entries,
// model and table are kept in members that the other methods here use unchecked, so this must run
// before them.
void DualCampaignGUI::create_account_tab() {
  ModernFrame* container = add_tab(QStringLiteral("👥 账户管理"));
  // An unchecked cast that relies on add_tab() giving its container a box layout.
  auto* tab = static_cast<QBoxLayout*>(container->layout());

  ModernFrame* form_card = create_card(container, QStringLiteral("➕ 添加新账户"));
  auto* form = new ModernFrame(form_card, COLORS.panel);
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(0, 5, 0, 5);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  acc_name_entry_ = make_entry(form, QStringLiteral("acc_name_entry"));
  acc_wallet_entry_ = make_entry(form, QStringLiteral("acc_wallet_entry"));
  acc_key_entry_ = make_entry(form, QStringLiteral("acc_key_entry"));
  acc_key_entry_->setEchoMode(QLineEdit::Password);
  // Keeps at least eight digits' width for the key: 72 pixels when a "0" is 9 wide.
  acc_key_entry_->setMinimumWidth(QFontMetrics(acc_key_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 8);
  acc_proxy_entry_ = make_entry(form, QStringLiteral("acc_proxy_entry"));

  acc_chain_var_ = new QComboBox(form);
  acc_chain_var_->setObjectName(QStringLiteral("acc_chain_var"));
  acc_chain_var_->setFont(ui_font(10));
  acc_chain_var_->addItems({QStringLiteral("bsc"), QStringLiteral("solana")});
  acc_chain_var_->setEditable(false);
  // Ten digits plus 30 pixels, so a "0" of 9 pixels makes the box 120 wide.
  acc_chain_var_->setFixedWidth(QFontMetrics(acc_chain_var_->font()).horizontalAdvance(QLatin1Char('0')) * 10 + 30);

  grid->addLayout(form_half(form, QStringLiteral("账户名称："), acc_name_entry_, 10), 0, 0);
  // The wallet half is the only one that gets a further widget, the chain box, so its layout is
  // held on to.
  QHBoxLayout* wallet_half = form_half(form, QStringLiteral("钱包地址："), acc_wallet_entry_, 10);
  wallet_half->addSpacing(5);
  wallet_half->addWidget(acc_chain_var_);
  grid->addLayout(wallet_half, 0, 1);
  grid->addLayout(form_half(form, QStringLiteral("钱包私钥："), acc_key_entry_, 7), 1, 0);
  grid->addLayout(form_half(form, QStringLiteral("账户代理："), acc_proxy_entry_, 10), 1, 1);
  add_with_margins(card_layout(form_card), form, QMargins(15, 15, 15, 15));
  add_with_margins(tab, form_card, QMargins(0, 0, 0, 15));

  auto* buttons = new ModernFrame(container, COLORS.bg);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(5, 10, 5, 10);
  button_row->setSpacing(10);
  // One row per button, shown from left to right in this order; a new action needs only a row here
  // and a member function without arguments.
  const struct {
    const char* name;
    QString text;
    void (DualCampaignGUI::*action)();
    const char* color;
  } actions[] = {
      {"add_account_btn", QStringLiteral("➕ 添加账户"), &DualCampaignGUI::add_account, COLORS.success},
      {"login_selected_btn", QStringLiteral("🔐 登录选中"), &DualCampaignGUI::login_selected, COLORS.success},
      {"logout_selected_btn", QStringLiteral("🚪 登出选中"), &DualCampaignGUI::logout_selected, COLORS.warning},
      {"config_strategy_btn", QStringLiteral("⚙️ 配置策略"), &DualCampaignGUI::config_account_strategy, COLORS.accent},
      {"delete_selected_btn", QStringLiteral("🗑️ 删除选中"), &DualCampaignGUI::delete_selected, COLORS.danger},
  };
  for (const auto& action : actions) {
    // The member pointer is copied into the lambda because the table is local and gone by the time
    // a button is clicked.
    auto* button = new ModernButton(buttons, action.text, [this, work = action.action] { (this->*work)(); },
                                    action.color);
    button->setObjectName(QString::fromLatin1(action.name));
    button_row->addWidget(button);
  }
  // Takes up the spare width, which keeps the buttons at the left.
  button_row->addStretch();
  tab->addWidget(buttons);

  // The key file's passphrase: what a copied data folder needs to open.
  auto* key_row_frame = new ModernFrame(container, COLORS.bg);
  auto* key_row = new QHBoxLayout(key_row_frame);
  key_row->setContentsMargins(5, 0, 5, 10);
  key_row->setSpacing(10);
  key_row->addWidget(make_label(key_row_frame, QStringLiteral("🔑 密钥文件口令："), ui_font(10), COLORS.text));
  // Like the table above, but these actions are free functions that receive the parent window and
  // the account manager.
  const struct {
    const char* name;
    QString text;
    bool (*run)(QWidget*, AccountManager&);
    const char* color;
  } key_actions[] = {
      {"set_passphrase_btn", QStringLiteral("设置口令"), &run_set_passphrase_dialog, COLORS.accent},
      {"change_passphrase_btn", QStringLiteral("修改口令"), &run_change_passphrase_dialog, COLORS.accent},
      {"remove_passphrase_btn", QStringLiteral("去除口令"), &run_remove_passphrase_dialog, COLORS.warning},
  };
  for (const auto& action : key_actions) {
    // The function pointer is copied, while root_ and account_manager_ are read through this at
    // the moment of the click.
    auto* button = new ModernButton(
        key_row_frame, action.text, [this, run = action.run] { run(root_, *account_manager_); }, action.color);
    button->setObjectName(QString::fromLatin1(action.name));
    key_row->addWidget(button);
  }
  key_row->addStretch();
  tab->addWidget(key_row_frame);

  ModernFrame* list_card = create_card(container, QStringLiteral("📋 账户列表"));
  auto* list_frame = new ModernFrame(list_card, COLORS.panel);
  auto* list_layout = new QVBoxLayout(list_frame);
  list_layout->setContentsMargins(10, 10, 10, 10);
  account_model_ = new AccountTableModel(this);
  account_tree_ = new TextTableView(account_model_, 3, list_frame);
  account_tree_->setObjectName(QStringLiteral("account_tree"));
  // Allows several rows to be selected, which is why the actions below work on a list of wallets.
  account_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_layout->addWidget(account_tree_);
  card_layout(list_card)->addWidget(list_frame, 1);
  // The only stretching part of the tab, so the list gets the spare height.
  tab->addWidget(list_card, 1);
}

// Hands the model the current accounts, plus the wallets whose sign-in is failing as worked out
// from the sessions. The methods here that add, log in, log out or delete accounts call it
// afterwards to bring the table up to date.
void DualCampaignGUI::update_account_list() {
  account_model_->refresh(account_manager_->get_all_accounts(),
                          wallets_with_failing_sign_in(account_manager_->get_all_sessions()));
}

// Returns the wallets of the selected rows or, with none selected, the last operated account if it
// still exists. The result can therefore be empty, or name an account that the user did not
// highlight; that choice is logged.
std::vector<std::string> DualCampaignGUI::get_selected_wallets() {
  std::vector<std::string> wallets;
  QModelIndexList rows = account_tree_->selectionModel()->selectedRows();
  // Qt does not promise an order for selectedRows(); sorting makes the actions go through the
  // accounts as the table shows them.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const auto& row : rows) wallets.push_back(row.data(kWalletRole).toString().toStdString());
  if (!rows.isEmpty() || !last_operated_account_wallet_) return wallets;

  // The remembered wallet may have been deleted since, and then nothing is chosen.
  if (const auto account = account_manager_->get_account(*last_operated_account_wallet_)) {
    wallets.push_back(account->wallet_address);
    log(fmt::format("💡 自动选择最后操作的账户: {}", account->name));
  }
  return wallets;
}

// An empty result means the user has already been warned, so callers just return.
std::vector<std::string> DualCampaignGUI::selected_wallets_or_warn() {
  auto wallets = get_selected_wallets();
  if (wallets.empty()) show_warning(root_, QStringLiteral("提示"), QStringLiteral("请选择账户"));
  return wallets;
}

// Checks the input step by step and stops at the first problem with a message, leaving the entries
// filled in for correction. Nothing is stored before the call to the account manager.
void DualCampaignGUI::add_account() {
  const std::string name = acc_name_entry_->text().trimmed().toStdString();
  // Not const, because the checksummed form replaces it below.
  std::string wallet = acc_wallet_entry_->text().trimmed().toStdString();
  const WipedString key = acc_key_entry_->text().trimmed().toStdString();
  const WipedString proxy = acc_proxy_entry_->text().trimmed().toStdString();
  const std::string chain = acc_chain_var_->currentText().toStdString();

  // The proxy is the one entry that may stay empty.
  if (name.empty() || wallet.empty() || key.empty()) {
    show_warning(root_, QStringLiteral("提示"), QStringLiteral("请填写所有必填字段"));
    return;
  }
  if (const auto problem = account_name_problem(name)) {
    show_error(root_, QStringLiteral("错误"), q(*problem));
    return;
  }
  try {
    // From here on the returned form is used: for the key check, for storing, and as the last
    // operated wallet.
    wallet = checksum_wallet_address(wallet);
  } catch (const std::exception& error) {
    show_error(root_, QStringLiteral("错误"), QStringLiteral("钱包地址格式无效: %1").arg(q(error.what())));
    return;
  }
  if (const auto problem = private_key_problem(key, wallet)) {
    show_error(root_, QStringLiteral("错误"), QStringLiteral("私钥无效: %1").arg(q(*problem)));
    return;
  }
  // There are three outcomes: true when added, false when the wallet is already present, and
  // KeyNotAtHand when the manager refuses.
  bool added = false;
  try {
    added = account_manager_->add_account(name, wallet, key, chain, proxy);
  } catch (const KeyNotAtHand& refused) {
    show_error(root_, QStringLiteral("错误"), q(refused.what()));
    return;
  }
  if (!added) {
    show_error(root_, QStringLiteral("错误"), QStringLiteral("钱包地址已存在"));
    return;
  }
  // Lets the user press login or configure right after adding, without selecting the row:
  // get_selected_wallets() falls back to this wallet.
  last_operated_account_name_ = name;
  last_operated_account_wallet_ = wallet;
  update_account_list();
  log(fmt::format("✅ 账户已添加：{}", name));
  // Only the masked form of the proxy goes to the log.
  if (!proxy.empty()) log(fmt::format("   📡 代理: {}", masked_proxy(proxy)));
  set_status(QStringLiteral("✅ %1 已添加").arg(q(name)));
  // Reached only on success; the chain choice stays for the next account.
  for (QLineEdit* entry : {acc_name_entry_, acc_wallet_entry_, acc_key_entry_, acc_proxy_entry_}) entry->clear();
}

// Starts the logins on a background job and returns. Widgets belong to the GUI thread, so the job
// posts failure boxes and the final list refresh back through the poster.
void DualCampaignGUI::login_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  log(fmt::format("🔄 后台登录 {} 个账户（并发模式）...", wallets.size()));
  background_.run([this, manager = account_manager_, poster = poster_, log = user_log(), wallets] {
    LoginBatchCallbacks callbacks;
    callbacks.log = log;
    callbacks.on_failure = [this, poster](const std::string& wallet, const std::string& error) {
      // The wallet and error are captured by value, since the references need not outlive the
      // callback while the posted work runs later.
      poster->post([this, wallet, error] {
        show_login_failure(QStringLiteral("账户登录失败！\n\n钱包: %1\n错误: %2\n\n💡 请运行 test_auth 进行详细诊断")
                               .arg(q(wallet), q(error)));
      });
    };
    run_login_batch(*manager, wallets, callbacks);
    // Posted once, after the whole batch, so the table does not refresh for each account.
    poster->post([this] { update_account_list(); });
  });
  log(fmt::format("🔄 后台登录 {} 个账户，请稍候...", wallets.size()));
}

void DualCampaignGUI::show_login_failure(const QString& text) {
  // One box at a time, in the order the logins failed: a failure that comes
  // while a box is open waits for it to close.
  pending_login_failures_.push_back(text);
  // The call that opened the box is still in the loop below and will show this text. If A fails
  // and B and C follow while its box is open, both calls return here and the loop then shows B and
  // C.
  if (showing_login_failure_) return;
  showing_login_failure_ = true;
  while (!pending_login_failures_.empty()) {
    // Copied and removed before the box opens, because further failures may be appended to the
    // queue while it is showing.
    const QString next = pending_login_failures_.front();
    pending_login_failures_.pop_front();
    show_error(root_, QStringLiteral("登录失败"), next);
  }
  showing_login_failure_ = false;
}

// Stops each account's running work before logging it out, and hands the sessions that were active
// to a background report.
void DualCampaignGUI::logout_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  std::vector<SessionRecord> stopped;  // asked about afterwards, off this thread
  for (const auto& wallet : wallets) {
    // Caught per wallet, so one failing logout does not keep the remaining accounts from being
    // processed.
    try {
      if (const auto session = account_manager_->get_session(wallet); session && session->dual_grinder) {
        // Asked before stop(), to tell sessions that were really running from idle ones; the
        // record is copied before the logout.
        if (session->dual_grinder->running()) stopped.push_back(*session);
        session->dual_grinder->stop();
      }
      account_manager_->logout_account(wallet);
    } catch (const std::exception& error) {
      std::cerr << failure_trace("logout: " + wallet, error) << std::endl;
    }
  }
  update_account_list();
  log(fmt::format("🚪 {} 个账户已登出", wallets.size()));
  // stop_reporter() is called here, on the GUI thread; only the reporter it returns runs in the
  // background.
  if (!stopped.empty()) background_.run([report = stop_reporter(), stopped] { report(stopped); });
}

void DualCampaignGUI::delete_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  // The number counts the fallback account too, so the question can appear with no row selected.
  // Any answer but yes leaves everything as it is.
  if (!ask_yes_no(root_, QStringLiteral("确认"), QStringLiteral("删除 %1 个账户？").arg(wallets.size()))) return;
  for (const auto& wallet : wallets) account_manager_->remove_account(wallet);
  update_account_list();
  log(fmt::format("🗑️ {} 个账户已删除", wallets.size()));
}

void DualCampaignGUI::config_account_strategy() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  // The dialog edits a single account, so a larger selection is refused instead of taking its
  // first entry.
  if (wallets.size() > 1) {
    show_warning(root_, QStringLiteral("提示"), QStringLiteral("请选择单个账户进行配置"));
    return;
  }
  // Looked up afresh, since the table may still show an account that the manager no longer has.
  const auto account = account_manager_->get_account(wallets.front());
  if (!account) {
    show_error(root_, QStringLiteral("错误"), QStringLiteral("账户不存在"));
    return;
  }
  open_strategy_dialog(*account);
}

}  // namespace campaign_desk::gui
