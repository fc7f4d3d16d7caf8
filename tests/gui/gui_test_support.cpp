#include "tests/gui/gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>

#include "accounts/session_actions.h"
#include "common/diag_log.h"
#include "exchange/crypto/evm.h"

namespace campaign_desk::testing {

MessageBoxWatcher::MessageBoxWatcher() {
  connect(&timer_, &QTimer::timeout, this, [this] { answer_open_boxes(); });
  timer_.start(10);
}

void MessageBoxWatcher::answer_open_boxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
    box->setProperty("answered", true);
    boxes_.push_back(ShownBox{box->icon(), box->windowTitle(), box->text()});
    QAbstractButton* button = box->icon() == QMessageBox::Question
                                  ? box->button(yes_ ? QMessageBox::Yes : QMessageBox::No)
                                  : box->button(QMessageBox::Ok);
    if (button) button->click();
  }
}

bool MessageBoxWatcher::wait_for(std::size_t count, int timeout_ms) {
  return wait_until([&] { return boxes_.size() >= count; }, timeout_ms);
}

std::string MessageBoxWatcher::describe() const {
  std::string text;
  for (const auto& box : boxes_) text += (box.title + "|" + box.text).toStdString() + "\n";
  return text;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
  return QTest::qWaitFor(condition, timeout_ms);
}

KeyedWallet keyed_wallet(int index) {
  static const char* const kKeys[] = {"000000000000000000000000000000000000000000000000000000000000a11a",
                                      "000000000000000000000000000000000000000000000000000000000000b22b",
                                      "000000000000000000000000000000000000000000000000000000000000c33c"};
  const std::string key = kKeys[index];
  return {key, crypto::eip55_checksum_address(crypto::evm_address(key))};
}

std::filesystem::path screenshot_dir() {
  const std::filesystem::path folder = GUI_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

void GuiTest::SetUp() {
  diag::set_stderr_enabled(false);
  printed = std::make_unique<ScopedPrintCapture>();
  watcher = std::make_unique<MessageBoxWatcher>();
}

void GuiTest::TearDown() {
  close_window();
  watcher.reset();
  printed.reset();
  diag::set_stderr_enabled(true);
}

void GuiTest::open_window(gui::GuiOptions options) { open_window(logins, options); }

void GuiTest::open_window(std::shared_ptr<SessionFactory> factory, gui::GuiOptions options) {
  if (!manager) manager = std::make_shared<AccountManager>(accounts_file, std::move(factory));
  root = std::make_unique<QWidget>();
  gui = std::make_unique<gui::DualCampaignGUI>(root.get(), manager, options);
}

void GuiTest::close_window() {
  if (gui) {
    EXPECT_TRUE(gui->background_tasks().wait_idle(30000)) << "background work still running";
  }
  if (manager) {
    const auto sessions = manager->get_all_sessions();
    stop_sessions(sessions, [](const std::string&) {});
    EXPECT_TRUE(wait_for_grinder_workers(sessions, std::chrono::seconds(10)).empty());
    manager->logout_all_accounts();
  }
  gui.reset();
  root.reset();
}

void GuiTest::click(const char* button) {
  auto* widget = find<QPushButton>(button);
  ASSERT_NE(widget, nullptr);
  ASSERT_TRUE(widget->isEnabled()) << button << " is disabled";
  widget->click();
}

QString GuiTest::text_of(const char* label) const {
  auto* widget = find<QLabel>(label);
  return widget ? widget->text() : QString();
}

QStringList GuiTest::log_entries() const {
  QStringList entries;
  auto* panel = find<QPlainTextEdit>("log_text");
  if (!panel) return entries;
  for (QTextBlock block = panel->document()->begin(); block.isValid(); block = block.next()) {
    QString text = block.text();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    entries << text.mid(text.indexOf(QStringLiteral("] ")) + 2);  // "[HH:MM:SS] " off
  }
  return entries;
}

void GuiTest::select_account_rows(const std::vector<int>& rows) {
  auto* table = find<QTableView>("account_tree");
  table->clearSelection();
  for (int row : rows)
    table->selectionModel()->select(table->model()->index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void GuiTest::log_in(const std::vector<std::string>& wallets) {
  std::vector<int> rows;
  const auto accounts = manager->get_all_accounts();
  for (const auto& wallet : wallets)
    for (std::size_t i = 0; i < accounts.size(); ++i)
      if (accounts[i].wallet_address == wallet) rows.push_back(static_cast<int>(i));
  select_account_rows(rows);
  click("login_selected_btn");
  ASSERT_TRUE(gui->background_tasks().wait_idle(20000));
  ASSERT_TRUE(wait_until([&] {
    for (const auto& wallet : wallets)
      if (!manager->get_session(wallet)) return false;
    return true;
  }));
  QTest::qWait(20);  // the posted list refresh
}

}  // namespace campaign_desk::testing
