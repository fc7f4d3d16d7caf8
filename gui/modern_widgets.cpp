/*
 * Builds the window's shared look out of plain Qt widgets: frames, buttons, labels, entries,
 * dialogs, cards and option rows. Colours are applied through palettes or style sheets. Dialogs
 * and cards carry a vertical box layout that add_button_row and card_layout fetch back by a cast,
 * so set_up_dialog or create_card has to come first. Widgets are created under the parent passed
 * in, which then owns them.
 */
#include "gui/modern_widgets.h"

#include <QBoxLayout>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include "gui/handler_guard.h"

namespace campaign_desk::gui {

LinesTextEdit::LinesTextEdit(int lines, QWidget* parent) : QPlainTextEdit(parent), lines_(lines) {}

QSize LinesTextEdit::sizeHint() const {
  const QFontMetrics metrics(font());
  const QMargins frame = contentsMargins();
  // The width stays the base class's. For 12 lines with a spacing of 16, a document margin of 4
  // and no frame, the height is 12 × 16 + 8 = 200.
  return {QPlainTextEdit::sizeHint().width(),
          metrics.lineSpacing() * lines_ + static_cast<int>(2 * document()->documentMargin()) + frame.top() +
              frame.bottom()};
}

ModernFrame::ModernFrame(QWidget* parent, const QString& bg_color) : QFrame(parent), bg_color(bg_color) {
  setFrameShape(QFrame::NoFrame);
  // Without this a child widget shows its parent's background and the palette colour set below is
  // not painted.
  setAutoFillBackground(true);
  QPalette colors = palette();
  colors.setColor(QPalette::Window, QColor(bg_color));
  setPalette(colors);
}

ModernButton::ModernButton(QWidget* parent, const QString& text, std::function<void()> command, const QString& color)
    : QPushButton(text, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(ui_font(10));
  setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; padding: 8px 15px; }"
                               "QPushButton:pressed { background-color: %2; color: white; }"
                               "QPushButton:disabled { color: rgba(255, 255, 255, 110); }")
                    .arg(color, kPressedColor));
  // Every command runs inside the window's one handler guard.
  if (command) {
    // The window and the object name are read at the click, not here: add_button_row names its
    // buttons only after constructing them.
    connect(this, &QPushButton::clicked, this, [this, command = std::move(command)] {
      run_guarded(window(), "button " + objectName().toStdString(), command);
    });
  }
}

QVBoxLayout* set_up_dialog(QDialog* dialog, const QString& object_name, const QString& title, QSize size) {
  dialog->setObjectName(object_name);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setWindowTitle(title);
  dialog->setFixedSize(size);
  dialog->setAutoFillBackground(true);
  QPalette colors = dialog->palette();
  colors.setColor(QPalette::Window, QColor(COLORS.bg));
  dialog->setPalette(colors);
  // Constructing the layout on the dialog installs it as dialog->layout(), where add_button_row
  // looks for it.
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, QColor(color));
  label->setPalette(colors);
  return label;
}

QLineEdit* make_entry(QWidget* parent, const QString& object_name) {
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(object_name);
  entry->setFont(ui_font(10));
  entry->setFrame(false);
  entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: white; border: none;"
                                      " padding: 5px 4px; selection-background-color: %2; }")
                           .arg(COLORS.input, COLORS.accent));
  return entry;
}

void add_with_margins(QBoxLayout* layout, QWidget* widget, QMargins margins, int stretch, Qt::Alignment alignment) {
  // The margins sit on a wrapper layout because a widget's own contents margins would lie inside
  // its background. The stretch applies to the wrapper in the outer layout, the alignment to the
  // widget within the wrapper.
  auto* box = new QVBoxLayout;
  box->setContentsMargins(margins);
  box->addWidget(widget, 0, alignment);
  layout->addLayout(box, stretch);
}

void add_button_row(QWidget* dialog, const std::vector<DialogAction>& actions, QMargins margins) {
  auto* buttons = new ModernFrame(dialog, COLORS.bg);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->setSpacing(10);
  // This stretch and the equal one after the buttons share the spare width, which keeps the row
  // centred.
  button_row->addStretch();
  for (const auto& action : actions) {
    // The button stores its own copy of the command, so the list of actions need not outlive this
    // call.
    auto* button = new ModernButton(buttons, action.text, action.command, action.color);
    button->setObjectName(QString::fromLatin1(action.object_name));
    button_row->addWidget(button);
  }
  button_row->addStretch();
  // The cast needs a dialog whose layout is a box layout, as set_up_dialog leaves it.
  add_with_margins(static_cast<QBoxLayout*>(dialog->layout()), buttons, margins);
}

ModernFrame* create_card(QWidget* parent, const QString& title, const QString& content, std::optional<int> height,
                         bool monospace) {
  auto* card = new ModernFrame(parent, COLORS.bg);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* title_bar = new ModernFrame(card, COLORS.accent);
  auto* title_layout = new QHBoxLayout(title_bar);
  title_layout->setContentsMargins(20, 10, 20, 10);
  title_layout->addWidget(make_label(title_bar, title, ui_font(12, true), COLORS.gold));
  title_layout->addStretch();
  layout->addWidget(title_bar);

  // An empty content leaves a card with just its title bar; the caller then adds a body through
  // card_layout, with a stretch of its own choosing.
  if (content.isEmpty()) return card;
  auto* area = new ModernFrame(card, COLORS.panel);
  auto* area_layout = new QVBoxLayout(area);
  area_layout->setContentsMargins(20, 20, 20, 20);
  if (monospace) {
    auto* text = new LinesTextEdit(height.value_or(20), area);
    text->setObjectName(QStringLiteral("card_text"));
    text->setFont(mono_font(10));
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; }").arg(COLORS.panel, COLORS.text));
    text->setPlainText(content);
    text->setReadOnly(true);
    // setReadOnly resets the interaction flags, so keyboard selection has to be switched on after
    // it.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    area_layout->addWidget(text);
  } else {
    auto* label = make_label(area, content, ui_font(10), COLORS.text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area_layout->addWidget(label);
  }
  // The stretch gives spare height to the content area, while the title bar keeps its own height.
  layout->addWidget(area, 1);
  return card;
}

// Valid for cards from create_card, which installs a QVBoxLayout; a frame without a layout gives
// null.
QBoxLayout* card_layout(ModernFrame* card) { return static_cast<QBoxLayout*>(card->layout()); }

void create_labeled_option(QGridLayout* grid, const QString& label, int row, int col,
                           std::optional<SpinRange> spinbox_range, OptionVariable*& variable, double default_value,
                           const QString& suffix) {
  // The grid must already be installed on a widget, since the labels, the spin box and a new
  // variable all take that widget as parent.
  QWidget* parent = grid->parentWidget();
  auto* caption = make_label(parent, label, ui_font(10), COLORS.text);
  caption->setContentsMargins(10, 8, 10, 8);
  grid->addWidget(caption, row, 2 * col, Qt::AlignLeft | Qt::AlignVCenter);

  if (!variable) {
    // A step of 0.5 gives one decimal; an option without a spin box gets three.
    const int decimals = spinbox_range ? decimals_of_step(spinbox_range->step) : 3;
    // The pointer is stored in the caller's field, but the grid's widget owns the variable, so the
    // field must not be used after that widget is gone.
    variable = new OptionVariable(default_value, decimals, parent);
  }

  if (spinbox_range) {
    // The spin box starts from the variable's current text, so a reused variable shows its present
    // value and not default_value.
    auto* spin = new OptionSpinBox(variable, *spinbox_range, parent);
    spin->setFont(ui_font(10));
    // A field marked as unreadable (OptionSpinBox::mark_unreadable) keeps its
    // size: the border replaces as much padding as it takes.
    spin->setStyleSheet(QStringLiteral("QAbstractSpinBox { background-color: %1; color: white; border: none;"
                                       " padding: 3px 4px; selection-background-color: %2; }"
                                       "QAbstractSpinBox[unreadable=\"true\"] { border: 2px solid %3;"
                                       " padding: 1px 2px; }")
                            .arg(COLORS.input, COLORS.accent, COLORS.danger));
    const QFontMetrics metrics(spin->font());
    // Sized by the font and not by the range: with digits 7 pixels wide the field is 70 + 28 = 98
    // pixels, and longer text scrolls inside it.
    spin->setFixedWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 10 + 16 + 12);
    auto* box = new QHBoxLayout;
    box->setContentsMargins(10, 8, 10, 8);
    box->addWidget(spin);
    grid->addLayout(box, row, 2 * col + 1, Qt::AlignLeft | Qt::AlignVCenter);
  }

  if (!suffix.isEmpty()) {
    auto* unit = make_label(parent, suffix, ui_font(10), COLORS.text_secondary);
    unit->setContentsMargins(2, 0, 2, 0);
    grid->addWidget(unit, row, 2 * col + 2, Qt::AlignLeft | Qt::AlignVCenter);
  }
}

}  // namespace campaign_desk::gui
