#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QString>

#include "accounts/account_manager.h"
#include "common/clock.h"
#include "engine/event_sinks.h"
#include "exchange/exchange_settings.h"
#include "gui/log_sink.h"
#include "gui/ui_poster.h"

class QWidget;

namespace campaign_desk::gui {

struct GuiOptions {
  // Against the embedded sandbox exchange: the title and the status bar say
  // that no real funds are used.
  bool sandbox = false;
  // Entries the log panel keeps (the newest); the log files keep them all.
  int log_panel_lines = 200000;
  // How long a stop waits for the grinders' workers before it asks the
  // exchange what is left; accounts still running then are named as such.
  int stop_wait_seconds = 30;
  // The history the earnings tab reads; empty: none is recorded.
  std::filesystem::path history_file;
  // The time one of its fine rows stands for (the recorder's interval).
  std::int64_t history_interval_seconds = 300;
  // The clock the alerts' digest and timed states run on; none: the system's.
  std::shared_ptr<Clock> alerts_clock;
  // How the webhook of the alerts settings is reached (its extra CA).
  ExchangeSettings exchange;
};

// Writes the history's interval in progress at once, once the entry that
// owns the recorder has said how (nothing before). A logout calls it before
// the session goes, so that the next login's day cost, read from the
// history, holds what the ended session cost. Any thread.
class HistoryFlush {
 public:
  void set(std::function<void()> flush);
  void operator()() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> flush_;
};

// What the window's pages share: the window, the store, the options and the
// shell's services. Made by DualCampaignGUI, which outlives every page.
struct WindowContext {
  QWidget* root = nullptr;
  std::shared_ptr<AccountManager> account_manager;
  GuiOptions options;
  std::shared_ptr<LogSink> log_sink;
  // Where the sessions report their events; the log panel is one receiver.
  std::shared_ptr<EventHub> events;
  std::shared_ptr<UiPoster> poster;
  BackgroundTasks* background = nullptr;
  // The status bar's left text.
  std::function<void(const QString&)> set_status;
  std::shared_ptr<HistoryFlush> history_flush = std::make_shared<HistoryFlush>();

  void log(const std::string& message) const { log_sink->log(message); }
  UserLog user_log() const { return log_sink->user_log(); }
  // Runs `call` later on the user-interface thread, inside the handler guard;
  // safe from any thread. Dropped once the window has closed.
  void post(std::function<void()> call) const;
  // Runs `job` on a background thread; an exception it lets through is
  // logged there and shown in an error box, as the handler guard does.
  void run_in_background(std::function<void()> job) const;
};

}  // namespace campaign_desk::gui
