#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "accounts/webhook_setting.h"
#include "alerts/webhook_notifier.h"
#include "exchange/exchange_settings.h"
#include "gui/window_context.h"

namespace campaign_desk::gui {

// The webhook as the dialog shows it once saved: scheme and host only, the
// rest of the URL (a bot token, say) hidden.
std::string masked_webhook_url(const std::string& url);

// The window's alerts over a webhook, as the headless runner sends them: a
// WebhookNotifier subscribed to the window's event hub while a setting is
// in force. Replacing or removing the setting ends the running notifier;
// so does the window's close, each with a short grace for what is gathered.
class WindowWebhook {
 public:
  static constexpr std::chrono::seconds kGrace{3};

  WindowWebhook(const WindowContext& context, ExchangeSettings exchange, std::shared_ptr<Clock> clock);
  ~WindowWebhook();
  WindowWebhook(const WindowWebhook&) = delete;
  WindowWebhook& operator=(const WindowWebhook&) = delete;

  // Starts the notifier of `setting` (ending the one before), or none,
  // sending the kinds `choices` tell with their severities. A setting that
  // cannot be used is logged and starts none.
  void apply(const std::optional<WebhookSetting>& setting, const alerts::AlertChoices& choices = {});
  bool running() const { return notifier_ != nullptr; }
  // An alert of the run itself, sent while a notifier runs.
  void tell(alerts::Alert alert);

 private:
  void stop();

  const WindowContext context_;
  const ExchangeSettings exchange_;
  const std::shared_ptr<Clock> clock_;
  std::shared_ptr<alerts::WebhookNotifier> notifier_;
  EventSubscription subscription_;
};

}  // namespace campaign_desk::gui
