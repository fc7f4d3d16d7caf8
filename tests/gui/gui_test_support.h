#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "accounts/account_manager.h"
#include "common/console_output.h"
#include "gui/dual_campaign_gui.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

// One message box the window showed.
struct ShownBox {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;
};

// Answers every message box as it appears (yes to questions unless told
// otherwise, OK to the rest) and remembers what each said.
class MessageBoxWatcher : public QObject {
 public:
  MessageBoxWatcher();
  void answer_questions(bool yes) { yes_ = yes; }
  const std::vector<ShownBox>& boxes() const { return boxes_; }
  bool wait_for(std::size_t count, int timeout_ms = 10000);
  // The boxes as "title|text" lines, for messages on failure.
  std::string describe() const;

 private:
  void answer_open_boxes();
  QTimer timer_;
  bool yes_ = true;
  std::vector<ShownBox> boxes_;
};

// Processes events until `condition` holds; false after the timeout.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

// Two wallets with their keys, for adds that check the key.
struct KeyedWallet {
  std::string key;
  std::string wallet;  // EIP-55
};
KeyedWallet keyed_wallet(int index);

// A window over an accounts file in a fresh folder, logins made by FakeLogins
// (or the factory given). Tears down: waits for background work, stops and
// logs out every session.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void open_window(gui::GuiOptions options = {});
  void open_window(std::shared_ptr<SessionFactory> factory, gui::GuiOptions options = {});
  void close_window();

  template <typename T>
  T* find(const char* name) const {
    T* widget = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << "no widget named " << name;
    return widget;
  }
  void click(const char* button);
  QString text_of(const char* label) const;
  // The log panel's entries (one per message; line breaks inside as "\n"),
  // without their time stamps.
  QStringList log_entries() const;
  bool log_has(const QString& entry) const { return log_entries().contains(entry); }
  void select_account_rows(const std::vector<int>& rows);
  // Logs the wallets in through the window and waits for the list refresh.
  void log_in(const std::vector<std::string>& wallets);

  TempDir dir;
  std::filesystem::path accounts_file = std::filesystem::path(dir.path()) / "accounts.json";
  std::shared_ptr<FakeLogins> logins = std::make_shared<FakeLogins>();
  std::shared_ptr<AccountManager> manager;
  std::unique_ptr<QWidget> root;
  std::unique_ptr<gui::DualCampaignGUI> gui;
  std::unique_ptr<MessageBoxWatcher> watcher;
  std::unique_ptr<ScopedPrintCapture> printed;
};

// Where the tests leave their pictures of the window.
std::filesystem::path screenshot_dir();

}  // namespace campaign_desk::testing
