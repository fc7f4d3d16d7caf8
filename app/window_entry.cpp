// The window (campaign_desk's default mode): the Qt application, the data
// directory, --sandbox, the history recorder, and a prompt exit when the
// window closes.
#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "accounts/account_figures.h"
#include "accounts/account_manager.h"
#include "alerts/alert.h"
#include "app/display_check.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/metrics_endpoint.h"
#include "app/metrics_web_config.h"
#include "common/open_file_limit.h"
#include "gui/dual_campaign_gui.h"
#include "gui/passphrase_dialogs.h"
#include "gui/screenshot_tour.h"
#include "history/history_recorder.h"
#include "history/history_settings.h"

namespace campaign_desk::app {
namespace {

// Ends the process without running static destructors or joining anything:
// grinder workers, login and stop threads and the sandbox may still be
// running, and orders resting on the exchange stay there (as intended).
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

int run_window(const EntryOptions& entry, int argc, char** argv) {
  // Before anything starts: without a display QApplication aborts the process.
  if (const auto problem = missing_display_problem()) {
    std::cerr << "❌ " << *problem << std::endl;
    return kExitUsage;
  }
  raise_open_file_limit();  // connections of many accounts, and of the embedded sandbox
  const EntryContext context(entry, EntryContext::Exchange::needed);
  // One process per data folder, held until the process ends.
  std::optional<PidLockFile> folder_lock;
  try {
    folder_lock = context.hold_data_folder();
  } catch (const DataFolderHeld& held) {
    std::cerr << "❌ " << held.what() << std::endl;
    return kExitUsage;
  }
  const ExchangeSettings& settings = context.exchange_settings();
  if (context.sandbox())
    std::cout << "🧪 沙盒模式（不使用真实资金）: " << settings.perps_origin << "  数据目录: " << context.data_dir().string()
              << std::endl;

  // A passphrase file (option, environment, systemd credential) first; else
  // the unlock dialog below.
  std::shared_ptr<AccountManager> manager;
  try {
    manager = context.open_store(StoreOpening{.without_passphrase_file = WithoutPassphraseFile::leave_locked,
                                              .refuse_unreadable = false});
  } catch (const KeyUnlockError& error) {
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return kExitUsage;
  }

  HistoryRecorderSettings history_settings;
  try {
    history_settings = history_settings_for(context.data_dir());
  } catch (const std::invalid_argument& error) {
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return kExitUsage;
  }

  MetricsAccess metrics_access;
  try {
    metrics_access = metrics_access_of(entry);
  } catch (const MetricsWebConfigError& error) {
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return kExitUsage;
  }

  QApplication application(argc, argv);
  gui::apply_application_look();
  // Cancelled, the window starts with the accounts locked and writes nothing.
  if (manager->needs_passphrase()) gui::run_unlock_dialog(nullptr, *manager);
  QWidget root;
  gui::DualCampaignGUI window(&root, manager,
                              gui::GuiOptions{.sandbox = entry.sandbox,
                                              .history_file = history_settings.file,
                                              .history_interval_seconds = history_settings.interval_seconds,
                                              .exchange = settings});
  // Its notices go to the window's log.
  const auto metrics = start_metrics_endpoint(entry, std::move(metrics_access), *manager, window.user_log());
  root.show();
  HistoryRecorder history(
      history_settings, [manager] { return collect_account_figures(*manager); }, window.user_log(), system_clock(),
      [&window](bool paused, const std::string& reason) {
        window.tell_run_alert(alerts::history_alert(paused, reason, std::chrono::system_clock::now()));
      });
  window.set_history_flush([&history] { history.flush(); });

  // Screenshots without a desktop (scripts/screenshots.sh): log in, start,
  // save each tab, close.
  if (const char* folder = std::getenv("CAMPAIGN_DESK_SCREENSHOT_DIR"); folder && *folder) {
    gui::run_screenshot_tour(window, QString::fromLocal8Bit(folder), [&root](int quoting) {
      std::cout << "screenshots saved; accounts quoting on both sides: " << quoting << std::endl;
      root.close();
    });
  }

  const int code = application.exec();
  history.flush();  // the interval in progress; its line, if any, still reaches the log file
  window.finish_webhook();  // the process ends without destructors: the last alerts go out first
  window.flush_logs();
  if (metrics) metrics->stop();
  end_process(code);
}

}  // namespace campaign_desk::app
