#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

namespace campaign_desk::gui {

// The window's colour table, read by every tab and by the account dialog.
struct ColorTable {
  const char* bg = "#0f0f1e";              // window, tab pages, card frames, button rows
  const char* panel = "#1a1a2e";           // card content, option grids, unselected tabs
  const char* accent = "#e94560";          // header, card titles, status bar, selected tab
  const char* success = "#00d9a5";
  const char* warning = "#feca57";
  const char* danger = "#ff6b6b";
  const char* text = "#eaeaea";
  const char* text_secondary = "#a0a0a0";  // hints, captions, status-bar text
  const char* input = "#2d3748";           // entry fields and spin boxes
  const char* gold = "#ffd700";            // titles, clock, highlighted counters
};
inline constexpr ColorTable COLORS{};

// Colours outside the table.
inline constexpr const char* kPressedColor = "#00b894";
inline constexpr const char* kLogBackground = "#0a0a0a";
inline constexpr const char* kLogText = "#00ff00";

// Text of the core (UTF-8) as the widgets take it.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// "微软雅黑" and "Consolas" where installed; otherwise Noto Sans CJK (and its
// monospaced cut), with the colour emoji font behind both for the status
// emoji. Sizes in points.
QFont ui_font(int point_size, bool bold = false);
QFont mono_font(int point_size);

// Sets the fallbacks above for the two named families process-wide, so that
// widgets that only name a family (style sheets, rich text) fall back too.
void install_font_fallbacks();

}  // namespace campaign_desk::gui
