#pragma once

#include <array>
#include <string>

#include <QString>

#include "accounts/monitor_figures.h"

class QLabel;
class QPlainTextEdit;

namespace campaign_desk::gui {

class ModernFrame;

// The live monitor: seven counters and, beneath them, the four cost counters
// (fees, cost, cost per 1,000 points, net) above the log panel.
class MonitorPage {
 public:
  // `log_panel_lines`: entries the panel keeps (the newest).
  MonitorPage(ModernFrame* container, int log_panel_lines);

  // The counters' texts, in caption order.
  void set_counters(const std::array<std::string, 7>& texts);
  void set_counter(const char* key, const QString& text);
  // The cost counters' texts, in caption order (cost_total_cells).
  void set_cost_counters(const CostCells& texts);
  // Appends entries (one block each) and scrolls to the newest.
  void append_log(const QString& entries);

 private:
  void create_counters(ModernFrame* container);
  void create_log_panel(ModernFrame* container, int log_panel_lines);

  std::array<QLabel*, 7> counters_{};
  std::array<QLabel*, kCostCellCount> cost_counters_{};
  QPlainTextEdit* log_text_ = nullptr;
};

}  // namespace campaign_desk::gui
