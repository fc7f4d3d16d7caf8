#pragma once

#include <array>
#include <string>

#include <QString>

class QLabel;
class QPlainTextEdit;

namespace campaign_desk::gui {

class ModernFrame;

// The live monitor: seven counters above the log panel.
class MonitorPage {
 public:
  // `log_panel_lines`: entries the panel keeps (the newest).
  MonitorPage(ModernFrame* container, int log_panel_lines);

  // The counters' texts, in caption order.
  void set_counters(const std::array<std::string, 7>& texts);
  void set_counter(const char* key, const QString& text);
  // Appends entries (one block each) and scrolls to the newest.
  void append_log(const QString& entries);

 private:
  void create_counters(ModernFrame* container);
  void create_log_panel(ModernFrame* container, int log_panel_lines);

  std::array<QLabel*, 7> counters_{};
  QPlainTextEdit* log_text_ = nullptr;
};

}  // namespace campaign_desk::gui
