#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "accounts/webhook_setting.h"
#include "gui/window_context.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace campaign_desk::gui {

class AlertKindsTable;

// The window's alerts settings: the webhook's URL, format and chat id,
// checked before they are kept with the accounts (the URL sealed), and the
// kinds told (in the tray too, with or without a webhook) with their
// severities. The saved URL is never shown again: the dialog names its
// scheme and host, and an empty URL field keeps it. Deletes itself when
// closed.
class WebhookDialog : public QDialog {
  Q_OBJECT

 public:
  // Gets the webhook (none: removed or never set) and the kinds' choices
  // after a save or a removal has been written.
  using Changed = std::function<void(const std::optional<WebhookSetting>&, const AlertChoiceSetting&)>;

  // Shows the dialog over the window.
  static WebhookDialog* open(const WindowContext& context, Changed on_changed);

 private:
  WebhookDialog(const WindowContext& context, Changed on_changed);
  void create_fields();
  void create_buttons();
  void show_saved();
  void save();
  void remove();

  const WindowContext context_;
  const Changed on_changed_;
  std::optional<WebhookSetting> saved_;
  AlertChoiceSetting saved_choices_;
  AlertKindsTable* kinds_table_ = nullptr;
  QLabel* saved_label_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  QComboBox* format_box_ = nullptr;
  QLineEdit* chat_id_entry_ = nullptr;
  QSpinBox* digest_box_ = nullptr;  // the webhook's digest window, seconds
};

}  // namespace campaign_desk::gui
