#pragma once

#include <memory>

#include <QMessageBox>
#include <QString>

namespace campaign_desk::gui {

// A message box of the window (not yet shown): plain text, Chinese captions.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons);

// The window's message boxes: modal over `parent`, each with one kind of icon.
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
// A yes/no question; true for yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace campaign_desk::gui
