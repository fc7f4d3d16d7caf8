// The account tab: the add form, the account list and the actions on the
// selected accounts (login, logout and delete in the background, strategy).
#include "gui/accounts_page.h"

#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "accounts/account_input.h"
#include "accounts/session_actions.h"
#include "accounts/session_renewal.h"
#include "common/exception_text.h"
#include "gui/account_form.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/passphrase_dialogs.h"
#include "gui/stop_report.h"
#include "gui/strategy_dialog.h"
#include "gui/table_models.h"

namespace campaign_desk::gui {
namespace {

// A row of buttons on the window's background.
QHBoxLayout* button_row_of(ModernFrame* frame, QMargins margins) {
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(margins);
  row->setSpacing(10);
  return row;
}

}  // namespace

// The two button rows append themselves to the container's layout, so the order of these calls
// sets their order on the page. No accounts are loaded here: the list fills on
// update_account_list(). manager_ is a reference to the account manager that the context points
// to, which therefore has to outlive the page.
AccountsPage::AccountsPage(const WindowContext& context, ModernFrame* container)
    : context_(context), manager_(*context.account_manager) {
  form_ = std::make_unique<AccountForm>(container);
  create_action_buttons(container);
  create_passphrase_buttons(container);
  create_account_list(container);
}

// Defined here because the header only forward-declares AccountForm, and the unique_ptr that owns
// the form needs the complete type to delete it.
AccountsPage::~AccountsPage() = default;

void AccountsPage::create_action_buttons(ModernFrame* container) {
  auto* buttons = new ModernFrame(container, COLORS.bg);
  QHBoxLayout* row = button_row_of(buttons, QMargins(5, 10, 5, 10));
  // One entry per button, in display order. The actions are member pointers, so a new button needs
  // only an entry here and a method taking no arguments.
  const struct {
    const char* name;
    QString text;
    void (AccountsPage::*action)();
    const char* color;
  } actions[] = {
      {"add_account_btn", QStringLiteral("➕ 添加账户"), &AccountsPage::add_account, COLORS.success},
      {"login_selected_btn", QStringLiteral("🔐 登录选中"), &AccountsPage::login_selected, COLORS.success},
      {"logout_selected_btn", QStringLiteral("🚪 登出选中"), &AccountsPage::logout_selected, COLORS.warning},
      {"config_strategy_btn", QStringLiteral("⚙️ 配置策略"), &AccountsPage::config_account_strategy, COLORS.accent},
      {"delete_selected_btn", QStringLiteral("🗑️ 删除选中"), &AccountsPage::delete_selected, COLORS.danger},
  };
  for (const auto& action : actions) {
    auto* button =
        new ModernButton(buttons, action.text, [this, work = action.action] { (this->*work)(); }, action.color);
    button->setObjectName(QString::fromLatin1(action.name));
    row->addWidget(button);
  }
  row->addStretch();
  container->layout()->addWidget(buttons);
}

// The key file's passphrase: what a copied data folder needs to open.
void AccountsPage::create_passphrase_buttons(ModernFrame* container) {
  auto* frame = new ModernFrame(container, COLORS.bg);
  QHBoxLayout* row = button_row_of(frame, QMargins(5, 0, 5, 10));
  row->addWidget(make_label(frame, QStringLiteral("🔑 密钥文件口令："), ui_font(10), COLORS.text));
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
    // The function pointer is copied for the same reason as above. The bool the dialog returns is
    // not used, as nothing on this page depends on it.
    auto* button = new ModernButton(
        frame, action.text, [this, run = action.run] { run(context_.root, manager_); }, action.color);
    button->setObjectName(QString::fromLatin1(action.name));
    row->addWidget(button);
  }
  row->addStretch();
  container->layout()->addWidget(frame);
}

void AccountsPage::create_account_list(ModernFrame* container) {
  account_model_ = new AccountTableModel;
  account_tree_ = add_table_card(container, QStringLiteral("📋 账户列表"), account_model_, 3,
                                 QStringLiteral("account_tree"));
  // Ctrl and Shift pick several rows, which is why the actions below take a list of wallets.
  account_tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
}

// Reads accounts and sessions afresh from the manager. It touches the table model, so background
// jobs reach it through context.post() and do not call it directly.
void AccountsPage::update_account_list() {
  account_model_->refresh(manager_.get_all_accounts(), wallets_with_failing_sign_in(manager_.get_all_sessions()));
}

void AccountsPage::refresh_states(const std::vector<AccountInfo>& accounts,
                                  const std::set<std::string>& sign_in_failing) {
  account_model_->refresh_states(accounts, sign_in_failing);
}

std::vector<std::string> AccountsPage::get_selected_wallets() {
  std::vector<std::string> wallets;
  // selectedRows() reports a row only when all its columns are selected.
  QModelIndexList rows = account_tree_->selectionModel()->selectedRows();
  // The selection model gives no order to rely on, so the rows are sorted: picking row 4 and then
  // row 1 yields 1, 4.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const auto& row : rows) wallets.push_back(row.data(kWalletRole).toString().toStdString());
  // The fallback applies only when no row is selected and an account has been added in this run;
  // otherwise the list is returned as it is, possibly empty.
  if (!rows.isEmpty() || !last_operated_account_wallet_) return wallets;

  // The remembered account may have been deleted since it was added. The lookup then finds nothing
  // and the result stays empty.
  if (const auto account = manager_.get_account(*last_operated_account_wallet_)) {
    wallets.push_back(account->wallet_address);
    context_.log(fmt::format("💡 自动选择最后操作的账户: {}", account->name));
  }
  return wallets;
}

// When the result is empty the user has already been told, so callers just return.
std::vector<std::string> AccountsPage::selected_wallets_or_warn() {
  auto wallets = get_selected_wallets();
  if (wallets.empty()) show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("请选择账户"));
  return wallets;
}

void AccountsPage::add_account() {
  // A local copy of the form's values: add_checked() rewrites typed.wallet in checksummed form,
  // and it is that form which is remembered below.
  AccountForm::Values typed = form_->values();
  if (!add_checked(typed.name, typed.wallet, typed.key, typed.proxy, typed.chain)) return;

  last_operated_account_name_ = typed.name;
  last_operated_account_wallet_ = typed.wallet;
  update_account_list();
  context_.log(fmt::format("✅ 账户已添加：{}", typed.name));
  // A proxy URL can carry a user name and password, so the log gets the masked text and not the
  // URL as typed.
  if (!typed.proxy.empty()) context_.log(fmt::format("   📡 代理: {}", masked_proxy(typed.proxy)));
  context_.set_status(QStringLiteral("✅ %1 已添加").arg(q(typed.name)));
  // Reached only after success, so refused input stays in the form to be corrected.
  form_->clear();
}

// The checks stop at the first problem, so one attempt shows at most one box. The wallet is an
// in-out parameter: from the conversion on it holds the checksummed address, even if a later check
// fails.
bool AccountsPage::add_checked(const std::string& name, std::string& wallet, const std::string& key,
                               const std::string& proxy, const std::string& chain) {
  QWidget* root = context_.root;
  if (name.empty() || wallet.empty() || key.empty()) {
    show_warning(root, QStringLiteral("提示"), QStringLiteral("请填写所有必填字段"));
    return false;
  }
  if (const auto problem = account_name_problem(name)) {
    show_error(root, QStringLiteral("错误"), q(*problem));
    return false;
  }
  if (const auto problem = proxy_url_problem(proxy)) {
    show_error(root, QStringLiteral("错误"), q(*problem));
    return false;
  }
  try {
    // Must come before the key check and the insert, which both use the converted address. A
    // malformed address throws, and that ends the attempt with a box.
    wallet = checksum_wallet_address(wallet);
  } catch (const std::exception& error) {
    show_error(root, QStringLiteral("错误"), QStringLiteral("钱包地址格式无效: %1").arg(q(error.what())));
    return false;
  }
  if (const auto problem = private_key_problem(key, wallet)) {
    show_error(root, QStringLiteral("错误"), QStringLiteral("私钥无效: %1").arg(q(*problem)));
    return false;
  }
  try {
    // A false return falls through to the box for an existing address. KeyNotAtHand brings its own
    // text; other exceptions leave this method.
    if (manager_.add_account(name, wallet, key, chain, proxy)) return true;
  } catch (const KeyNotAtHand& refused) {
    show_error(root, QStringLiteral("错误"), q(refused.what()));
    return false;
  }
  show_error(root, QStringLiteral("错误"), QStringLiteral("钱包地址已存在"));
  return false;
}

void AccountsPage::login_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  context_.log(fmt::format("🔄 后台登录 {} 个账户（并发模式）...", wallets.size()));
  // The job may run after this method has returned, so it holds copies of the context and the
  // wallets.
  context_.run_in_background([this, context = context_, wallets] {
    LoginBatchCallbacks callbacks;
    callbacks.log = context.user_log();
    // The callback only posts, because a message box has to open on the GUI thread. The posted
    // task copies wallet and error, since the references need not outlive the callback.
    callbacks.on_failure = [this, context](const std::string& wallet, const std::string& error) {
      context.post([this, wallet, error] {
        show_login_failure(QStringLiteral("账户登录失败！\n\n钱包: %1\n错误: %2\n\n💡 请运行 test_auth 进行详细诊断")
                               .arg(q(wallet), q(error)));
      });
    };
    run_login_batch(*context.account_manager, wallets, callbacks);
    // Posted once, after the whole batch has returned, and not after each login.
    context.post([this] { update_account_list(); });
  });
  context_.log(fmt::format("🔄 后台登录 {} 个账户，请稍候...", wallets.size()));
}

void AccountsPage::show_login_failure(const QString& text) {
  // One box at a time, in the order the logins failed: a failure that comes
  // while a box is open waits for it to close.
  pending_login_failures_.push_back(text);
  // Reached again while the loop below has a box open. The new failure is already queued, so
  // returning is enough: if B and C fail while A's box is open, the outer call shows B and then C.
  if (showing_login_failure_) return;
  showing_login_failure_ = true;
  while (!pending_login_failures_.empty()) {
    const QString next = pending_login_failures_.front();
    // Removed before the box opens, so the queue holds only failures that have not been shown yet.
    pending_login_failures_.pop_front();
    show_error(context_.root, QStringLiteral("登录失败"), next);
  }
  showing_login_failure_ = false;
}

void AccountsPage::logout_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  // A logout waits for a start of the same account that is still waiting for
  // its previous worker: never on this thread.
  context_.run_in_background([this, context = context_, wallets, report = make_stop_reporter(context_)] {
    std::vector<SessionRecord> stopped;  // asked about afterwards
    for (const auto& wallet : wallets) {
      // Caught per wallet, so that one failure does not keep the remaining workers from being
      // stopped.
      try {
        if (const auto session = context.account_manager->get_session(wallet); session && session->dual_grinder) {
          // Has to be read before stop(): afterwards a session that was running could not be told
          // from one that was idle. The record is copied, so it is still there for the report
          // after the logout.
          if (session->dual_grinder->running()) stopped.push_back(*session);
          session->dual_grinder->stop();
        }
      } catch (const std::exception& error) {
        std::cerr << failure_trace("logout: " + wallet, error) << std::endl;
      }
    }
    // What the stopped sessions did since the last interval, written while
    // they are still logged in.
    (*context.history_flush)();
    for (const auto& wallet : wallets) {
      try {
        context.account_manager->logout_account(wallet);
      } catch (const std::exception& error) {
        std::cerr << failure_trace("logout: " + wallet, error) << std::endl;
      }
    }
    context.post([this] { update_account_list(); });
    context.log(fmt::format("🚪 {} 个账户已登出", wallets.size()));
    report(stopped);
  });
}

void AccountsPage::delete_selected() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  // The wallets were read before the question, so the answer applies to the rows selected at the
  // click, even if the selection changes later.
  if (!ask_yes_no(context_.root, QStringLiteral("确认"), QStringLiteral("删除 %1 个账户？").arg(wallets.size())))
    return;
  // Removing a logged-in account logs it out first, which may wait as above.
  context_.run_in_background([this, context = context_, wallets] {
    for (const auto& wallet : wallets) context.account_manager->remove_account(wallet);
    context.post([this] { update_account_list(); });
    context.log(fmt::format("🗑️ {} 个账户已删除", wallets.size()));
  });
}

void AccountsPage::config_account_strategy() {
  const auto wallets = selected_wallets_or_warn();
  if (wallets.empty()) return;
  // The dialog edits one account. With no row selected the list may still hold the account added
  // last, which then opens directly.
  if (wallets.size() > 1) {
    show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("请选择单个账户进行配置"));
    return;
  }
  const auto account = manager_.get_account(wallets.front());
  // A row can outlive its account, for example while a background delete has not yet posted its
  // refresh.
  if (!account) {
    show_error(context_.root, QStringLiteral("错误"), QStringLiteral("账户不存在"));
    return;
  }
  StrategyDialog::open(context_, *account, [this] { update_account_list(); });
}

}  // namespace campaign_desk::gui
