#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "gui/window_context.h"

class QTableView;

namespace campaign_desk::gui {

class AccountForm;
class AccountTableModel;
class ModernFrame;

// The account tab: the add form, the key file's passphrase buttons, the
// account list and the actions on the selected accounts. Logins, logouts and
// deletes run in the background (each may wait for a worker's request) and
// post their results.
class AccountsPage {
 public:
  AccountsPage(const WindowContext& context, ModernFrame* container);
  ~AccountsPage();

  void update_account_list();
  // The state cells only, keeping the selection.
  void refresh_states(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing);
  // The selected rows' wallets in list order; with none selected, the
  // account added last in this run.
  std::vector<std::string> get_selected_wallets();

  void add_account();
  void login_selected();
  void logout_selected();
  void delete_selected();
  void config_account_strategy();

  QTableView* account_tree() const { return account_tree_; }

 private:
  void create_action_buttons(ModernFrame* container);
  void create_passphrase_buttons(ModernFrame* container);
  void create_account_list(ModernFrame* container);
  // The wallets the actions work on; none shows the "请选择账户" box.
  std::vector<std::string> selected_wallets_or_warn();
  // False (after its box) when the form's values cannot make an account.
  bool add_checked(const std::string& name, std::string& wallet, const std::string& key, const std::string& proxy,
                   const std::string& chain);
  void show_login_failure(const QString& text);

  const WindowContext context_;
  AccountManager& manager_;

  // The last account added in this run, for actions with nothing selected.
  std::optional<std::string> last_operated_account_name_;
  std::optional<std::string> last_operated_account_wallet_;
  std::deque<QString> pending_login_failures_;
  bool showing_login_failure_ = false;

  std::unique_ptr<AccountForm> form_;
  QTableView* account_tree_ = nullptr;
  AccountTableModel* account_model_ = nullptr;
};

}  // namespace campaign_desk::gui
