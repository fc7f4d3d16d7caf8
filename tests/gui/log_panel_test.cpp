// The user log: the sink from many threads, the pump, the panel's limit and
// the daily log files.
#include <QDate>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTest>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "gui/log_sink.h"
#include "tests/gui/gui_test_support.h"

namespace campaign_desk::testing {
namespace {

// Writes to the window's log from its own thread and from workers, then reads back what reached
// the panel and the day's file. A line from the window's thread is shown at once, while a worker's
// line waits in a queue until process_log_queue() or the event loop moves it on. Workers are
// joined before their lines are counted. The last test builds its window by hand, because it has
// to destroy it while a worker is still writing.
std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using LogPanel = GuiTest;

TEST_F(LogPanel, QueuedLinesAppearInOrderAtTheNextPumpAndDirectLinesAtOnce) {
  open_window();
  const int before = log_entries().size();

  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) gui->log("queued " + std::to_string(i));
  });
  // Joining runs no events on this thread, so the 1000 lines are still queued when the direct one
  // is written.
  writer.join();
  // Written on the user-interface thread: shown at once, ahead of the queue.
  gui->log("direct");
  QStringList entries = log_entries();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_EQ(entries.back(), "direct");

  gui->process_log_queue();
  entries = log_entries();
  ASSERT_EQ(entries.size(), before + 1001);
  // The direct line sits at index before, so "queued 0" is at before + 1 and "queued 999" at
  // before + 1000.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(entries[before + 1 + i], QStringLiteral("queued %1").arg(i));
}

TEST_F(LogPanel, LinesFromManyThreadsKeepEachThreadsOrder) {
  open_window();
  const int before = log_entries().size();
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) gui->log("t" + std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& writer : writers) writer.join();
  ASSERT_TRUE(wait_until([&] { return log_entries().size() == before + 2000; }));
  std::vector<int> next(8, 0);
  for (const QString& entry : log_entries().mid(before)) {
    // In "t3 17" the space is at index 2, so mid(1, 1) gives thread 3. Threads may mix freely, but
    // each one's numbers must come as 0, 1, 2 and so on.
    const int thread = entry.mid(1, entry.indexOf(' ') - 1).toInt();
    ASSERT_EQ(entry, QStringLiteral("t%1 %2").arg(thread).arg(next[thread]));
    ++next[thread];
  }
}

TEST_F(LogPanel, AMessageWithLineBreaksIsOneEntryWithOneTimeStamp) {
  open_window();
  auto* panel = find<QPlainTextEdit>("log_text");
  const int blocks = panel->document()->blockCount();
  gui->log("first line\nsecond line\r\nthird line");
  // The breaks must not start new text blocks, or one message would count as three entries.
  ASSERT_EQ(panel->document()->blockCount(), blocks + 1);
  const QString entry = panel->document()->lastBlock().text();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] first line")).match(entry).hasMatch())
      << entry.toStdString();
  EXPECT_EQ(log_entries().back(), "first line\nsecond line\nthird line");
}

TEST_F(LogPanel, ThePanelKeepsTheNewestLinesAtItsLimit) {
  constexpr int kLimit = 300;
  open_window(gui::GuiOptions{.log_panel_lines = kLimit});
  std::thread writer([&] {
    for (int i = 0; i < 2 * kLimit + 5; ++i) gui->log(std::to_string(i));
  });
  writer.join();
  gui->process_log_queue();
  gui->log("direct");
  const QStringList entries = log_entries();
  ASSERT_EQ(entries.size(), kLimit);
  EXPECT_EQ(entries.front(), QString::number(kLimit + 6));
  EXPECT_EQ(entries[kLimit - 2], QString::number(2 * kLimit + 4));
  EXPECT_EQ(entries.back(), "direct");
}

TEST_F(LogPanel, EveryLineGoesToTodaysLogFileWithItsDate) {
  open_window();
  std::thread([&] { gui->log("from a worker\nsecond line"); }).join();
  gui->log("from the window");
  // The worker's line may still be waiting in the queue, so the logs are flushed before the file
  // is read.
  gui->flush_logs();

  const auto file = gui->log_folder() / ("campaign_desk-" + QDate::currentDate().toString(Qt::ISODate).toStdString() + ".log");
  const std::string text = read_all(file);
  const std::string day = QDate::currentDate().toString(Qt::ISODate).toStdString();
  EXPECT_NE(text.find("] 🎯 QuorlinV6 已启动（网络熔断保护已启用）\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] from the window\n"), std::string::npos);
  EXPECT_NE(text.find("] from a worker\nsecond line\n"), std::string::npos);
  // A backward search from position 0 can match only there, so this checks how the file begins.
  EXPECT_EQ(text.rfind("[" + day + " ", 0), 0u) << text;
  EXPECT_EQ(gui->log_folder(), std::filesystem::path(dir.path()) / "logs");
}

TEST(LogSinkLifetime, AGrinderCallbackOutlivesTheWindowSafely) {
  TempDir dir;
  auto manager = std::make_shared<AccountManager>(std::filesystem::path(dir.path()) / "accounts.json",
                                                  std::make_shared<FakeLogins>());
  ScopedPrintCapture printed;
  auto root = std::make_unique<QWidget>();
  auto window = std::make_unique<gui::DualCampaignGUI>(root.get(), manager);
  const UserLog callback = window->user_log();
  std::atomic<bool> writing{true};
  std::thread grinder([&] {
    while (writing) callback("[acct] still quoting");
  });
  QTest::qWait(50);
  window.reset();  // the window closes while the worker writes
  root.reset();
  QTest::qWait(20);
  writing = false;
  // The thread holds writing and callback by reference, so it has to end before they go out of
  // scope.
  grinder.join();
  callback("after the window");  // dropped, and safe from any thread
  std::thread([&] { callback("after the window, from a worker"); }).join();
}

}  // namespace
}  // namespace campaign_desk::testing
