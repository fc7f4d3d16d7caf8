#pragma once

#include <QString>

class QWidget;

namespace campaign_desk::gui {

// The window's message boxes: modal over `parent`, each with one kind of icon.
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_error(QWidget* parent, const QString& title, const QString& text);
// A yes/no question; true for yes.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace campaign_desk::gui
