/*
 * Keeps a number option as text and binds a spin box to it. Typing goes from the line edit to
 * OptionVariable, while changes from code or the arrows go through the variable's changed signal
 * back to the line edit. The text becomes a number only in get(), in stepping and when an
 * unreadable mark is checked. The spin box keeps a bare pointer, so the variable must outlive its
 * use.
 */
#include "gui/option_spin_box.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "common/number_text.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

// Infinity and NaN count as unreadable, even where the parser yields them.
std::optional<double> finite_number(const QString& text) {
  const auto value = parse_decimal(text.toStdString());
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

OptionVariable::OptionVariable(double value, int decimals, QObject* parent) : QObject(parent), decimals_(decimals) {
  set(value);
}

void OptionVariable::set_text(const QString& text) {
  // Unchanged text emits nothing, so listeners run only on a real change.
  if (text == text_) return;
  text_ = text;
  emit changed(text_);
}

// The step's decimals, or more where the value has them: a setting loaded
// from a file as 0.45 into a field that steps by 1 must not show (and then
// apply) as 0.
void OptionVariable::set(double value) {
  // With no decimals set, 0.45 needs two and is written "0.45"; with one decimal set, 5 is written
  // "5.0".
  set_text(QString::number(value, 'f', std::max(decimals_, decimals_of_step(value))));
}

double OptionVariable::get() const {
  const auto value = finite_number(text_);
  if (!value) throw std::invalid_argument("expected floating-point number but got \"" + text_.toStdString() + "\"");
  return *value;
}

int decimals_of_step(double step) {
  for (int decimals = 0; decimals < 8; ++decimals) {
    const double scaled = step * std::pow(10.0, decimals);
    // The tolerance absorbs binary rounding. For 0.5 the first pass sees 0.5 and fails, the second
    // sees 5 and returns 1.
    if (std::fabs(scaled - std::round(scaled)) < 1e-9) return decimals;
  }
  return 8;
}

OptionSpinBox::OptionSpinBox(OptionVariable* variable, SpinRange range, QWidget* parent)
    : QAbstractSpinBox(parent), variable_(variable), range_(range) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  lineEdit()->setText(variable_->text());
  // textEdited fires for the user's edits but not for setText, so the update below does not come
  // back here.
  connect(lineEdit(), &QLineEdit::textEdited, variable_, &OptionVariable::set_text);
  connect(variable_, &OptionVariable::changed, this, [this](const QString& text) {
    // Setting equal text again would move the cursor to the end while the user types.
    if (lineEdit()->text() != text) lineEdit()->setText(text);
    if (marked_ && finite_number(text)) set_marked(false);
  });
}

void OptionSpinBox::mark_unreadable(const QString& reason) {
  setToolTip(reason);
  set_marked(true);
}

void OptionSpinBox::set_marked(bool marked) {
  marked_ = marked;
  if (!marked) setToolTip(QString());
  // The style sheet draws the border from this property; a changed property
  // needs the style applied again.
  setProperty("unreadable", marked);
  style()->unpolish(this);
  style()->polish(this);
  update();
}

// Accepting everything lets half-typed or wrong text reach the variable, where get() reports it.
QValidator::State OptionSpinBox::validate(QString&, int&) const { return QValidator::Acceptable; }

void OptionSpinBox::fixup(QString&) const {}

void OptionSpinBox::stepBy(int steps) {
  const auto value = finite_number(variable_->text());
  if (!value) return;
  // In a range of 0 to 10 with step 0.5, one step up from 9.8 gives 10.3 and is held to 10; a
  // typed 50 drops to 10 on one step down.
  variable_->set(std::clamp(*value + steps * range_.step, range_.from, range_.to));
  lineEdit()->selectAll();
}

QAbstractSpinBox::StepEnabled OptionSpinBox::stepEnabled() const {
  // Both arrows stay enabled at the ends of the range, where the clamp in stepBy holds the value.
  return QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
}

}  // namespace campaign_desk::gui

namespace campaign_desk::gui {

void OptionSpinBox::paintEvent(QPaintEvent* event) {
  // The style paints first, since the arrow areas are filled over its result.
  QAbstractSpinBox::paintEvent(event);
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const auto& [control, up] : {std::pair{QStyle::SC_SpinBoxUp, true}, std::pair{QStyle::SC_SpinBoxDown, false}}) {
    const QRect area = style()->subControlRect(QStyle::CC_SpinBox, &option, control, this);
    if (area.isEmpty()) continue;
    painter.fillRect(area, QColor(COLORS.accent));
    const QPointF centre = QRectF(area).center();
    // A 16 × 10 area gives min(16, 20) / 4 = 4, so an arrow 8 wide and 4 high. As y grows
    // downwards, the up arrow's base takes the positive offset.
    const double half = std::min(area.width(), area.height() * 2) / 4.0;
    QPainterPath arrow;
    arrow.moveTo(centre.x() - half, centre.y() + (up ? half / 2 : -half / 2));
    arrow.lineTo(centre.x() + half, centre.y() + (up ? half / 2 : -half / 2));
    arrow.lineTo(centre.x(), centre.y() + (up ? -half / 2 : half / 2));
    arrow.closeSubpath();
    painter.fillPath(arrow, Qt::white);
  }
}

}  // namespace campaign_desk::gui
