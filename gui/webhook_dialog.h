#pragma once

#include <functional>
#include <optional>

#include <QDialog>

#include "accounts/webhook_setting.h"
#include "gui/window_context.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace campaign_desk::gui {

// The window's webhook: URL, format and chat id, checked before they are
// kept with the accounts (the URL sealed). The saved URL is never shown
// again: the dialog names its scheme and host, and an empty URL field keeps
// it. Deletes itself when closed.
class WebhookDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the dialog over the window; `on_changed` gets the setting after a
  // save or a removal has been written.
  static WebhookDialog* open(const WindowContext& context,
                             std::function<void(const std::optional<WebhookSetting>&)> on_changed);

 private:
  WebhookDialog(const WindowContext& context, std::function<void(const std::optional<WebhookSetting>&)> on_changed);
  void create_fields();
  void create_buttons();
  void show_saved();
  void save();
  void remove();

  const WindowContext context_;
  const std::function<void(const std::optional<WebhookSetting>&)> on_changed_;
  std::optional<WebhookSetting> saved_;
  QLabel* saved_label_ = nullptr;
  QLineEdit* url_entry_ = nullptr;
  QComboBox* format_box_ = nullptr;
  QLineEdit* chat_id_entry_ = nullptr;
};

}  // namespace campaign_desk::gui
