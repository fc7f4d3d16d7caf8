#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QString>

#include "gui/window_context.h"
#include "history/history_summary.h"

class QChart;
class QChartView;
class QComboBox;
class QLabel;

namespace campaign_desk::gui {

class ModernFrame;

// The earnings tab: the history of the chosen range (24 hours, 7 days, 30
// days) as total points over time, each account's points and two-sided
// share, fills, hedges and cost per hour with the net over the range as it
// grew; and the range as a CSV file. The history is read on a background
// thread, never on the window's.
class ChartsPage {
 public:
  // `usd_per_1000_points`: what 1,000 points are worth now (the strategy
  // tab's option), asked at each refresh.
  ChartsPage(const WindowContext& context, ModernFrame* container, std::filesystem::path history_file,
             std::function<double()> usd_per_1000_points);
  ~ChartsPage();

  enum Range { kDay = 0, kWeek = 1, kMonth = 2 };
  void set_range(int range);
  // Reads the chosen range again and redraws when it arrives.
  void refresh();
  // Writes the chosen range's rows to `path` (in the background); logs the outcome.
  void export_csv(const QString& path);
  // How many redraws have completed (for tests waiting for one).
  int redraws() const { return redraws_; }

 private:
  struct Charts;
  void create_controls(ModernFrame* container);
  void create_charts(ModernFrame* container);
  void choose_export_file();
  void show(const HistorySummary& summary, std::int64_t since, std::int64_t until, double usd_per_1000_points);
  void show_problem(const QString& text);

  const WindowContext& context_;
  const std::filesystem::path history_file_;
  const std::function<double()> usd_per_1000_points_;
  QComboBox* range_box_ = nullptr;
  QLabel* status_ = nullptr;
  std::unique_ptr<Charts> charts_;
  int redraws_ = 0;
  int generation_ = 0;  // the newest read; older answers are dropped
};

}  // namespace campaign_desk::gui
