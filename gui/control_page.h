#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "accounts/session_actions.h"
#include "common/json.h"
#include "engine/grinder_settings.h"
#include "gui/window_context.h"

class QLabel;
class QTableView;

namespace campaign_desk::gui {

class ModernButton;
class ModernFrame;
class StatsTableModel;

// The run status's words for `count` running accounts ("3 个账户运行中").
QString running_accounts_text(int count);

// The control centre: the run status, start and stop of every session, and
// the statistics table. Starts and stops run in the background.
class ControlPage {
 public:
  // The global settings for a start, or nothing when they cannot be read.
  using SettingsSource = std::function<std::optional<GrinderSettings>(const char* action)>;

  // `on_started` runs after the start buttons have changed state.
  ControlPage(const WindowContext& context, ModernFrame* container, SettingsSource settings,
              std::function<void()> on_started, std::function<void()> open_alerts_settings = {});

  void start_all();
  void stop_all();
  // The same stop, for a limit: `reason` stays in the status bar afterwards.
  void stop_all(const QString& reason);
  // Starts these sessions with the strategy tab's settings, as start_all does
  // (no box: an unreadable tab is logged and starts nothing).
  void restart(const std::vector<SessionRecord>& sessions);
  void update_start_ui(int count);
  void update_stop_ui(int count, const QString& reason = {});
  void set_global_status(const QString& text);
  StatsTableModel& stats_model() { return *stats_model_; }

 private:
  void create_status_card(ModernFrame* container);
  void create_control_card(ModernFrame* container);
  void create_stats_card(ModernFrame* container);
  // What the accounts' fills cost earlier in the UTC day, from the history.
  DayCostReader day_costs() const;
  // Starts them on a background task, with the history's day costs; the
  // buttons and the run status follow once some started.
  void start_in_background(const std::vector<SessionRecord>& sessions, const GrinderSettings& settings);

  const WindowContext context_;
  const SettingsSource settings_;
  const std::function<void()> on_started_;
  const std::function<void()> open_alerts_settings_;  // the webhook dialog; none: no button
  QLabel* global_status_var_ = nullptr;
  ModernButton* start_all_btn_ = nullptr;
  ModernButton* stop_all_btn_ = nullptr;
  QTableView* stats_tree_ = nullptr;
  StatsTableModel* stats_model_ = nullptr;
  QString egress_warning_;  // an egress over its request budget, for the run status
};

}  // namespace campaign_desk::gui
