#pragma once

#include <functional>
#include <memory>
#include <stop_token>

#include <QDialog>

#include "common/json.h"
#include "gui/window_context.h"
#include "lab/tab_sweep.h"

class QComboBox;
class QLabel;
class QProgressBar;

namespace campaign_desk::gui {

class LabTableModel;
class RecommendationPanel;
class RecordTableView;
class ModernButton;

// The strategy lab over the strategy tab: runs a sweep around the tab's
// settings on the simulated market in the background and shows each set's
// figures; a row can be copied back into the tab. Below the table, a
// recommendation on the recent recorded market. Closing it stops both. Not modal: the window stays usable while it runs.
class StrategyLabDialog : public QDialog {
  Q_OBJECT

 public:
  using CopyToTab = std::function<void(const Json& settings)>;
  // Shows the dialog and starts the sweep; deletes itself when closed.
  static StrategyLabDialog* open(const WindowContext& context, const Json& current, CopyToTab copy_to_tab);
  ~StrategyLabDialog() override;

  // Runs the sweep with the chosen market and hours, stopping one still running.
  void run();
  // Copies the selected row into the tab; nothing without a selection.
  void copy_selected();
  // How many sweeps have ended with their table shown (for tests).
  int sweeps_shown() const { return sweeps_shown_; }
  RecommendationPanel& recommendation_panel() const { return *recommendation_panel_; }

 private:
  StrategyLabDialog(const WindowContext& context, const Json& current, CopyToTab copy_to_tab);
  void create_controls();
  void create_table();
  void create_buttons();
  void stop_running();
  void show_progress(int run, double share);
  void show_rows(int run, std::vector<lab::LabRow> rows, double seconds, double hours);
  void show_failure(int run, const QString& text);

  const WindowContext context_;
  const lab::TabSweep sweep_;
  const CopyToTab copy_to_tab_;
  QComboBox* market_box_ = nullptr;
  QComboBox* hours_box_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  LabTableModel* model_ = nullptr;
  RecordTableView* table_ = nullptr;
  ModernButton* copy_button_ = nullptr;
  RecommendationPanel* recommendation_panel_ = nullptr;
  std::shared_ptr<std::stop_source> stop_;  // the running sweep's
  int run_ = 0;                             // the newest sweep; older answers are dropped
  int sweeps_shown_ = 0;
};

}  // namespace campaign_desk::gui
