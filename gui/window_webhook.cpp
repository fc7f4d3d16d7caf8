/*
 * Turns a saved webhook setting into a running notifier fed by the window's events. apply() ends
 * the old notifier, checks the setting, builds the new notifier, subscribes it and then starts it.
 * stop() unsubscribes before it finishes the notifier, and the destructor uses it too.
 */
#include "gui/window_webhook.h"

#include <map>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace campaign_desk::gui {

std::string masked_webhook_url(const std::string& url) {
  try {
    // A URL that does not parse shows none of its text, only the note that it is sealed.
    return alerts::parse_webhook_target(url).shown() + "/… 🔒 已加密";
  } catch (const std::invalid_argument&) {
    return "🔒 已加密";
  }
}

WindowWebhook::WindowWebhook(const WindowContext& context, ExchangeSettings exchange, std::shared_ptr<Clock> clock)
    : context_(context), exchange_(std::move(exchange)), clock_(std::move(clock)) {}

WindowWebhook::~WindowWebhook() { stop(); }

void WindowWebhook::stop() {
  subscription_.reset();  // no new alerts while the last ones go out
  if (notifier_) notifier_->finish(kGrace);
  notifier_.reset();
}

void WindowWebhook::tell(alerts::Alert alert) {
  if (notifier_) notifier_->tell(std::move(alert));
}

void WindowWebhook::apply(const std::optional<WebhookSetting>& setting, const alerts::AlertChoices& choices) {
  // Done before any check, so an empty or unusable setting also ends the notifier that was
  // running.
  stop();
  if (!setting) return;
  if (const std::string problem = alerts::webhook_setting_problem(*setting); !problem.empty()) {
    context_.log(fmt::format("⚠️ 提醒设置无法使用：{}", problem));
    return;
  }
  alerts::WebhookTarget target = alerts::parse_webhook_target(setting->url);
  alerts::NotifierSettings settings;
  // The dereference relies on the check above having turned away a format with no known name.
  settings.format = *alerts::webhook_format_named(setting->format);
  // A chat id in the setting wins; the one found in the URL is used only when the setting has
  // none.
  settings.chat_id = setting->chat_id.empty() ? target.chat_id : setting->chat_id;
  settings.choices = choices;
  if (choices.digest_window) settings.digest.window = *choices.digest_window;
  // Only the scheme and host are logged: the URL's path may hold a token.
  context_.log(fmt::format("🔔 提醒将发送到 {}（{} 格式）", target.shown(), setting->format));
  notifier_ =
      std::make_shared<alerts::WebhookNotifier>(settings, std::move(target), alerts::https_poster(exchange_), clock_,
                                                context_.user_log(),
                                                alerts::wallet_lookup(context_.account_manager->get_all_accounts()));
  // The handler holds its own share of the notifier and not `this`, so it does not depend on
  // notifier_, which stop() resets.
  subscription_ = context_.events->subscribe(
      [notifier = notifier_](const std::string& account, const SessionEvent& event) { notifier->on_event(account, event); });
  notifier_->start();
}

}  // namespace campaign_desk::gui
