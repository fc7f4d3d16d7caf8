// One run of the log pump on the user-interface thread with the panel at its
// 200,000-line limit: a batch of queued messages written to the panel (each
// trimming the oldest) and to the day's log file.
#include <memory>
#include <string>
#include <thread>

#include <QPlainTextEdit>

#include <fmt/format.h>

#include "bench/gui_support.h"
#include "common/console_output.h"
#include "tests/support/fake_logins.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace campaign_desk;

void queue_lines(const UserLog& log, int count, int& serial) {
  std::thread writer([&] {
    for (int i = 0; i < count; ++i)
      log(fmt::format("[演示账户{}] ✅ 双边挂单成功 | 买 99950.00 | 卖 100050.00 | 第 {} 轮", i % 10, serial++));
  });
  writer.join();
}

void BM_LogPumpBatchAtTheLimit(benchmark::State& state) {
  testing::TempDir dir;
  ScopedPrintCapture quiet;
  auto manager = std::make_shared<AccountManager>(std::filesystem::path(dir.path()) / "accounts.json",
                                                  std::make_shared<testing::FakeLogins>());
  QWidget root;
  gui::DualCampaignGUI window(&root, manager);
  const UserLog log = window.user_log();
  int serial = 0;
  // Fill the panel to its limit first.
  for (int filled = 0; filled < gui::GuiOptions{}.log_panel_lines; filled += gui::DualCampaignGUI::kLogPumpBatch) {
    queue_lines(log, static_cast<int>(gui::DualCampaignGUI::kLogPumpBatch), serial);
    window.process_log_queue();
  }
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    queue_lines(log, batch, serial);
    state.ResumeTiming();
    window.process_log_queue();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  auto* panel = root.findChild<QPlainTextEdit*>("log_text");
  state.counters["panel_lines"] = panel->document()->blockCount();
}
BENCHMARK(BM_LogPumpBatchAtTheLimit)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(gui::DualCampaignGUI::kLogPumpBatch)
    ->Unit(benchmark::kMillisecond);

}  // namespace

CAMPAIGN_DESK_GUI_BENCHMARK_MAIN()
