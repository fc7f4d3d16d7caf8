// The window's webhook setting: checked, then kept with the accounts.
#include "gui/webhook_dialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <fmt/format.h>

#include "accounts/key_vault.h"
#include "alerts/alert_choices.h"
#include "alerts/alert_digest.h"
#include "alerts/webhook_format.h"
#include "gui/alert_kinds_table.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/window_webhook.h"

namespace campaign_desk::gui {
namespace {

// The text in the box is also the value stored: save() reads it back with currentText() and
// show_saved() selects it by name. With an entry renamed, a setting saved under the old name would
// match nothing, and the box would stay on its present choice. The first entry is what a user
// without a saved webhook starts from.
constexpr const char* kFormats[] = {"json", "telegram", "discord", "slack", "ntfy"};
// The webhook's digest window when none is saved: the notifier's own default.
const std::chrono::seconds kDefaultDigestWindow = alerts::DigestSettings{}.window;

// One sheet names all three field classes, so add_row can give it to any field without asking
// which kind it is.
QString entry_style() {
  return QStringLiteral("QLineEdit, QComboBox, QSpinBox { background-color: %1; color: white; border: none;"
                        " padding: 5px 4px; selection-background-color: %2; }")
      .arg(COLORS.input, COLORS.accent);
}

}  // namespace

// Returns while the dialog is still open; the outcome comes through `on_changed`. The pointer is
// good only until the dialog closes, since closing deletes it.
WebhookDialog* WebhookDialog::open(const WindowContext& context, Changed on_changed) {
  auto* dialog = new WebhookDialog(context, std::move(on_changed));
  dialog->show();
  return dialog;
}

// The saved values are loaded first, then the widgets are made, and show_saved() comes last
// because it writes into those widgets.
WebhookDialog::WebhookDialog(const WindowContext& context, Changed on_changed)
    : QDialog(context.root), context_(context), on_changed_(std::move(on_changed)) {
  setAttribute(Qt::WA_DeleteOnClose);
  QVBoxLayout* layout =
      set_up_dialog(this, QStringLiteral("webhook_dialog"), QStringLiteral("提醒设置"), QSize(560, 700));
  add_with_margins(layout, make_label(this, QStringLiteral("🔔 提醒设置（Webhook）"), ui_font(14, true), COLORS.text),
                   QMargins(0, 15, 0, 6), 0, Qt::AlignHCenter);
  add_with_margins(layout,
                   make_label(this, QStringLiteral("余额停止、登录失效等提醒发送到此地址；地址加密保存"), ui_font(9),
                              COLORS.text_secondary),
                   QMargins(0, 0, 0, 10), 0, Qt::AlignHCenter);
  try {
    // An address that cannot be unsealed leaves saved_ empty and is logged. The dialog still
    // opens, as if no webhook were set, so that a new address can be typed or the old one removed.
    saved_ = context_.account_manager->webhook_setting();
  } catch (const ProtectedValueError& error) {
    context_.log(fmt::format("⚠️ 已保存的提醒地址打不开：{}", error.what()));
  }
  saved_choices_ = context_.account_manager->alert_choices();
  create_fields();
  create_buttons();
  show_saved();
}

void WebhookDialog::create_fields() {
  auto* form = new ModernFrame(this, COLORS.panel);
  auto* rows = new QVBoxLayout(form);
  rows->setContentsMargins(15, 10, 15, 10);
  rows->setSpacing(14);
  // Ten digit widths for each caption, so that the fields start at the same place. It is a
  // minimum: a longer caption would push its own row's field to the right.
  const int label_width = QFontMetrics(ui_font(10)).horizontalAdvance(QLatin1Char('0')) * 10;
  const auto add_row = [&](const QString& caption_text, QWidget* field) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* caption = make_label(form, caption_text, ui_font(10), COLORS.text);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setMinimumWidth(label_width);
    row->addWidget(caption);
    field->setFont(ui_font(10));
    field->setStyleSheet(entry_style());
    row->addWidget(field, 1);
    rows->addLayout(row);
  };
  saved_label_ = make_label(form, QString(), ui_font(9), COLORS.text_secondary);
  saved_label_->setObjectName(QStringLiteral("webhook_saved"));
  rows->addWidget(saved_label_);
  url_entry_ = new QLineEdit(form);
  url_entry_->setObjectName(QStringLiteral("webhook_url"));
  url_entry_->setEchoMode(QLineEdit::Password);  // a bot token may sit in the path
  add_row(QStringLiteral("地址："), url_entry_);
  format_box_ = new QComboBox(form);
  format_box_->setObjectName(QStringLiteral("webhook_format"));
  for (const char* format : kFormats) format_box_->addItem(QString::fromLatin1(format));
  add_row(QStringLiteral("格式："), format_box_);
  chat_id_entry_ = new QLineEdit(form);
  chat_id_entry_->setObjectName(QStringLiteral("webhook_chat_id"));
  chat_id_entry_->setPlaceholderText(QStringLiteral("仅 telegram 需要"));
  add_row(QStringLiteral("Chat ID："), chat_id_entry_);
  digest_box_ = new QSpinBox(form);
  digest_box_->setObjectName(QStringLiteral("webhook_digest_seconds"));
  // The spin box clamps to this range, so a kept window above the limit would show as the limit,
  // and the next save would keep that value.
  digest_box_->setRange(0, static_cast<int>(alerts::kMaxDigestSeconds));
  digest_box_->setSuffix(QStringLiteral(" 秒（同类提醒合并为一条）"));
  digest_box_->setButtonSymbols(QAbstractSpinBox::NoButtons);  // typed, like the other fields
  add_row(QStringLiteral("合并窗口："), digest_box_);
  rows->addSpacing(4);
  rows->addWidget(make_label(form, QStringLiteral("提醒类型与级别（托盘通知与 Webhook 都按此发送）"), ui_font(10),
                             COLORS.text));
  kinds_table_ = new AlertKindsTable(form);
  rows->addWidget(kinds_table_);
  rows->addStretch();
  add_with_margins(static_cast<QBoxLayout*>(layout()), form, QMargins(20, 6, 20, 6), 1);
}

void WebhookDialog::create_buttons() {
  // Only the cancel button closes the dialog, which also deletes it; saving and removing leave it
  // open with its fields refreshed.
  add_button_row(this,
                 {
                     {"save_webhook_btn", QStringLiteral("💾 保存"), [this] { save(); }, COLORS.success},
                     {"remove_webhook_btn", QStringLiteral("🗑️ 删除提醒"), [this] { remove(); }, COLORS.warning},
                     {"cancel_webhook_btn", QStringLiteral("❌ 取消"), [this] { close(); }, COLORS.danger},
                 },
                 QMargins(20, 12, 20, 15));
}

// Refills the fields from saved_ and saved_choices_, so edits to the kinds or the window that were
// not saved are lost here. Those two are filled before the test for a webhook, because they hold
// without one too.
void WebhookDialog::show_saved() {
  const alerts::AlertChoices choices = alerts::alert_choices_of(saved_choices_);
  kinds_table_->show_choices(choices);
  digest_box_->setValue(static_cast<int>(choices.digest_window.value_or(kDefaultDigestWindow).count()));
  // Cleared each time, so that an address just typed does not stay in the field after it is saved.
  url_entry_->clear();
  // With no webhook the format and chat id are left as they stand, so after a removal they still
  // show what was there before.
  if (!saved_) {
    saved_label_->setText(QStringLiteral("当前：未设置"));
    url_entry_->setPlaceholderText(QStringLiteral("https://…"));
    return;
  }
  saved_label_->setText(QStringLiteral("当前：%1").arg(q(masked_webhook_url(saved_->url))));
  url_entry_->setPlaceholderText(QStringLiteral("留空则保留已保存的地址"));
  format_box_->setCurrentText(q(saved_->format));
  chat_id_entry_->setText(q(saved_->chat_id));
}

// Checks everything first, then writes, and only then changes the members and tells the window. A
// return on an error leaves the typed values in the fields for another try.
void WebhookDialog::save() {
  WebhookSetting setting;
  setting.url = url_entry_->text().trimmed().toStdString();
  // An empty field means the address is unchanged, so a new format or chat id can be saved without
  // typing the URL again. Clearing the field therefore does not remove the webhook; remove() does
  // that.
  if (setting.url.empty() && saved_) setting.url = saved_->url;
  setting.format = format_box_->currentText().toStdString();
  setting.chat_id = chat_id_entry_->text().trimmed().toStdString();
  // Without a URL only the kinds are kept: the tray still tells them.
  const bool with_webhook = !setting.url.empty();
  // With neither a typed nor a saved URL the check is skipped, and the format and chat id in the
  // fields are not kept.
  if (with_webhook) {
    if (const std::string problem = alerts::webhook_setting_problem(setting); !problem.empty()) {
      show_error(this, QStringLiteral("错误"), QStringLiteral("提醒地址无效: %1").arg(q(problem)));
      return;
    }
  }
  alerts::AlertChoices chosen = kinds_table_->choices();
  // Leaving the default out means that such a user follows the notifier's default if it is ever
  // changed. show_saved() puts the default back in the box when none is kept.
  if (const std::chrono::seconds window(digest_box_->value()); window != kDefaultDigestWindow)
    chosen.digest_window = window;  // the default is not kept
  const AlertChoiceSetting choices = alerts::alert_choice_setting(chosen, saved_choices_);
  // The webhook is written first; when that fails, the `||` stops there and the choices are not
  // written. Without a webhook only the choices are written.
  if ((with_webhook && !context_.account_manager->save_webhook_setting(setting)) ||
      !context_.account_manager->save_alert_choices(choices)) {
    show_error(this, QStringLiteral("错误"),
               QStringLiteral("保存失败: %1").arg(q(context_.account_manager->last_save_error())));
    return;
  }
  if (with_webhook) saved_ = setting;
  saved_choices_ = choices;
  show_saved();
  // Called after the members are updated, so the window gets what was stored. The webhook passed
  // is empty when only the kinds were saved.
  on_changed_(saved_, saved_choices_);
  context_.set_status(QStringLiteral("✅ 提醒设置已保存"));
}

// Removes the webhook alone. The kinds' choices stay saved and are passed on unchanged, so that
// the tray can go on using them.
void WebhookDialog::remove() {
  if (!context_.account_manager->save_webhook_setting(std::nullopt)) {
    show_error(this, QStringLiteral("错误"),
               QStringLiteral("保存失败: %1").arg(q(context_.account_manager->last_save_error())));
    return;
  }
  saved_.reset();
  show_saved();
  on_changed_(std::nullopt, saved_choices_);
  context_.log("🗑️ 提醒设置已删除");
  context_.set_status(QStringLiteral("✅ 提醒设置已删除"));
}

}  // namespace campaign_desk::gui
