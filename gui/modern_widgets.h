#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>

#include "gui/option_spin_box.h"
#include "gui/theme.h"

class QBoxLayout;
class QDialog;
class QGridLayout;
class QVBoxLayout;
class QLineEdit;

namespace campaign_desk::gui {

// A plain frame painted in `bg_color`.
class ModernFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ModernFrame(QWidget* parent, const QString& bg_color = COLORS.panel);

  const QString bg_color;
};

// Plain text that asks for the height of `lines` lines of its font.
class LinesTextEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  LinesTextEdit(int lines, QWidget* parent);
  QSize sizeHint() const override;

 private:
  const int lines_;
};

// A flat push button: white text on `color`, "#00b894" while pressed, a hand
// cursor, "微软雅黑" 10, inner spacing 15 × 8.
class ModernButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ModernButton(QWidget* parent, const QString& text = {}, std::function<void()> command = {},
                        const QString& color = COLORS.success);
};

// The window's dialogs: named, application-modal, of a fixed size, on the
// window's background, with a vertical layout without margins.
QVBoxLayout* set_up_dialog(QDialog* dialog, const QString& object_name, const QString& title, QSize size);

// A label in `font` and text colour `color`, on its parent's background.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QString& color);

// A one-line entry in the window's look: white text on the input colour,
// no border, "微软雅黑" 10.
QLineEdit* make_entry(QWidget* parent, const QString& object_name);

// Adds `widget` to `layout` with margins around it (outside the widget).
void add_with_margins(QBoxLayout* layout, QWidget* widget, QMargins margins, int stretch = 0,
                      Qt::Alignment alignment = {});

// One button of a dialog's centred button row.
struct DialogAction {
  const char* object_name;
  QString text;
  std::function<void()> command;
  const char* color;
};

// A row of buttons centred below a dialog's content, in its vertical layout.
void add_button_row(QWidget* dialog, const std::vector<DialogAction>& actions, QMargins margins);

// A card: a frame in `bg` with a title bar in `accent` and a content area in
// `panel`. With `content`, the area shows it with margins of 20 (as read-only
// monospaced text `height` lines high when `monospace`, else as a label).
// Widgets a tab puts into the card afterwards go below the content area, into
// the card's vertical layout (see card_layout). The card is returned unplaced.
ModernFrame* create_card(QWidget* parent, const QString& title, const QString& content = {},
                         std::optional<int> height = std::nullopt, bool monospace = false);
QBoxLayout* card_layout(ModernFrame* card);

// One option row of a grid: the label in column 2·col, the spin box in
// 2·col+1, the suffix in 2·col+2. `variable` is the controller's field: made
// with `default_value` when still empty, reused (default ignored) otherwise.
void create_labeled_option(QGridLayout* grid, const QString& label, int row, int col,
                           std::optional<SpinRange> spinbox_range, OptionVariable*& variable, double default_value,
                           const QString& suffix = {});

}  // namespace campaign_desk::gui
