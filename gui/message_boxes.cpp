/*
 * Builds plain-text QMessageBox dialogs and runs them modally. The show_ functions and ask_yes_no
 * go through show_box, which makes the box with make_message_box, waits in exec() until the user
 * answers and returns the button pressed. The box is destroyed before that call returns.
 */
#include "gui/message_boxes.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>
#include <utility>

namespace campaign_desk::gui {

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons) {
  auto box = std::make_unique<QMessageBox>(icon, title, text, buttons, parent);
  box->setObjectName(QStringLiteral("message_box"));
  box->setTextFormat(Qt::PlainText);  // texts quote errors and names, never markup
  const std::pair<QMessageBox::StandardButton, QString> captions[] = {
      {QMessageBox::Ok, QStringLiteral("确定")}, {QMessageBox::Yes, QStringLiteral("是")}, {QMessageBox::No, QStringLiteral("否")}};
  // button() returns null for a button the box was not given, so one caption table serves both the
  // OK boxes and the yes/no ones.
  for (const auto& [which, caption] : captions)
    if (QAbstractButton* button = box->button(which)) button->setText(caption);
  // The box wraps its text at a width of its own choosing, which split a
  // wallet address from its caption; lines up to kUnwrappedWidth stay whole.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    constexpr int kUnwrappedWidth = 460;
    const QFontMetrics metrics(label->font());
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) widest = std::max(widest, metrics.horizontalAdvance(line));
    // A widest line of 300 pixels gives a minimum width of 302; one of 600 is held to 460 and may
    // still wrap.
    label->setMinimumWidth(std::min(widest + 2, kUnwrappedWidth));
  }
  return box;
}

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons) {
  const auto box = make_message_box(parent, icon, title, text, buttons);
  return static_cast<QMessageBox::StandardButton>(box->exec());
}

}  // namespace

void show_info(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void show_error(QWidget* parent, const QString& title, const QString& text) {
  show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

// Closing the box or pressing Escape counts as no, because QMessageBox takes the single button
// with the No role as its escape button.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace campaign_desk::gui
