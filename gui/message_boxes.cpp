#include "gui/message_boxes.h"

#include <QMessageBox>

namespace campaign_desk::gui {
namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setObjectName(QStringLiteral("message_box"));
  return static_cast<QMessageBox::StandardButton>(box.exec());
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

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace campaign_desk::gui
