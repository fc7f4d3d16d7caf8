// The unlock dialog asked at start when the key file has a passphrase: the
// right one opens the accounts, a wrong one is said so (three tries), and a
// cancel leaves them locked with nothing written.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <deque>

#include "gui/passphrase_dialogs.h"
#include "tests/gui/gui_test_support.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
constexpr const char* kPassphrase = "open sesame";
constexpr const char* kCancel = "";  // a step that presses cancel

// Plays the user at the dialog: each step types a passphrase and presses OK
// (or presses cancel), and notes what the dialog said before it.
class DialogUser : public QObject {
 public:
  explicit DialogUser(std::deque<std::string> steps) : steps_(std::move(steps)) {
    connect(&timer_, &QTimer::timeout, this, [this] { act(); });
    timer_.start(10);
  }
  const std::vector<QString>& messages() const { return messages_; }

 private:
  void act() {
    QWidget* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String("unlock_dialog") && widget->isVisible()) dialog = widget;
    if (!dialog || steps_.empty()) return;
    messages_.push_back(dialog->findChild<QLabel*>(QStringLiteral("passphrase_message"))->text());
    const std::string step = steps_.front();
    steps_.pop_front();
    if (step == kCancel) {
      dialog->findChild<QPushButton*>(QStringLiteral("passphrase_cancel_btn"))->click();
      return;
    }
    dialog->findChild<QLineEdit*>(QStringLiteral("passphrase_entry_0"))->setText(QString::fromStdString(step));
    dialog->findChild<QPushButton*>(QStringLiteral("passphrase_ok_btn"))->click();
  }

  QTimer timer_;
  std::deque<std::string> steps_;
  std::vector<QString> messages_;
};

TEST(UnlockDialog, RightWrongThenRightThreeWrongAndCancel) {
  const struct {
    const char* name;
    std::deque<std::string> steps;
    bool unlocks;
    std::vector<QString> said;  // the message line before each step
  } cases[] = {
      {"right at once", {kPassphrase}, true, {""}},
      {"wrong, then right", {"nope", kPassphrase}, true, {"", "❌ 口令错误（还可再试 2 次）"}},
      {"wrong three times", {"a", "b", "c"}, false, {"", "❌ 口令错误（还可再试 2 次）", "❌ 口令错误（还可再试 1 次）"}},
      {"cancel", {kCancel}, false, {""}},
  };
  StoreFolder folder;
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->add_account("a", kWallet, kKey));
    manager->set_passphrase(kPassphrase, PassphraseCost::lowest());
  }
  const std::string accounts_before = read_bytes(folder.file);
  const std::string key_file_before = read_bytes(folder.key_file);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedPrintCapture quiet;
    const auto manager = folder.open();
    ASSERT_TRUE(manager->needs_passphrase());
    DialogUser user(c.steps);
    EXPECT_EQ(gui::run_unlock_dialog(nullptr, *manager), c.unlocks);
    EXPECT_EQ(user.messages(), c.said);
    const auto account = manager->get_account(kWallet);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->is_locked(), !c.unlocks);
    if (c.unlocks) {
      EXPECT_EQ(account->private_key.str(), kKey);
    } else {
      manager->reset_all_account_status();  // the window's start-up save: refused while locked
      EXPECT_EQ(read_bytes(folder.file), accounts_before);
    }
    EXPECT_EQ(read_bytes(folder.key_file), key_file_before);
  }
}

}  // namespace
}  // namespace campaign_desk::testing
