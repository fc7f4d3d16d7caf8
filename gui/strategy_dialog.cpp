// The strategy dialog of one account: its seven overrides, saved all or
// nothing, or cleared.
#include "gui/strategy_dialog.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>

#include <fmt/format.h>

#include "accounts/account_checks.h"
#include "accounts/account_display.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"

namespace campaign_desk::gui {

// The returned pointer is good only until the dialog closes, because WA_DeleteOnClose then deletes
// the object; callers must not keep it longer than that.
StrategyDialog* StrategyDialog::open(const WindowContext& context, const AccountInfo& account,
                                     std::function<void()> on_changed) {
  auto* dialog = new StrategyDialog(context, account, std::move(on_changed));
  dialog->show();
  return dialog;
}

// Wallet and name are copied out of account, so nothing here depends on the caller's record after
// construction. The wallet is the key by which save and clear look the account up again; the name
// serves only for captions and messages.
StrategyDialog::StrategyDialog(const WindowContext& context, const AccountInfo& account,
                               std::function<void()> on_changed)
    : QDialog(context.root),
      context_(context),
      wallet_(account.wallet_address),
      name_(account.name),
      on_changed_(std::move(on_changed)) {
  setAttribute(Qt::WA_DeleteOnClose);
  QVBoxLayout* layout = set_up_dialog(this, QStringLiteral("strategy_dialog"),
                                      QStringLiteral("配置策略 - %1").arg(q(name_)), QSize(500, 550));
  add_with_margins(layout,
                   make_label(this, QStringLiteral("⚙️ 账户策略配置 - %1").arg(q(name_)), ui_font(14, true),
                              COLORS.text),
                   QMargins(0, 15, 0, 15), 0, Qt::AlignHCenter);
  add_with_margins(layout,
                   make_label(this, QStringLiteral("留空则使用全局默认值"), ui_font(9), COLORS.text_secondary),
                   QMargins(0, 0, 0, 15), 0, Qt::AlignHCenter);
  create_fields(account);
  create_buttons();
}

// Builds one row per override and fills entries_ at the same index as kStrategyOverrides, the
// order in which save reads them back. The cast at the end relies on set_up_dialog having given
// the dialog a box layout, so it has to run first.
void StrategyDialog::create_fields(const AccountInfo& account) {
  auto* form = new ModernFrame(this, COLORS.panel);
  auto* rows = new QVBoxLayout(form);
  rows->setContentsMargins(15, 8, 15, 8);
  rows->setSpacing(16);
  const StrategyFieldTexts shown = strategy_field_texts(account);
  // Fifteen digit widths in the caption's own font, so the right-aligned captions end on one line
  // and the entries start in one column whatever the screen's font metrics.
  const int label_width = QFontMetrics(ui_font(10)).horizontalAdvance(QLatin1Char('0')) * 15;
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* caption = make_label(form, QString::fromUtf8(kStrategyFieldLabels[i]) + QStringLiteral("："), ui_font(10),
                               COLORS.text);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    caption->setMinimumWidth(label_width);
    row->addWidget(caption);
    auto* entry = new QLineEdit(q(shown[i]), form);
    entry->setObjectName(QStringLiteral("strategy_field_%1").arg(i));
    entry->setFont(ui_font(10));
    entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: white; border: none;"
                                        " padding: 5px 4px; selection-background-color: %2; }")
                             .arg(COLORS.input, COLORS.accent));
    row->addWidget(entry, 1);
    rows->addLayout(row);
    entries_[i] = entry;
  }
  rows->addStretch();
  add_with_margins(static_cast<QBoxLayout*>(layout()), form, QMargins(20, 10, 20, 10), 1);
}

void StrategyDialog::create_buttons() {
  add_button_row(this,
                 {
                     {"save_strategy_btn", QStringLiteral("💾 保存配置"), [this] { save(); }, COLORS.success},
                     {"clear_strategy_btn", QStringLiteral("🗑️ 清除配置"), [this] { clear(); }, COLORS.warning},
                     {"cancel_strategy_btn", QStringLiteral("❌ 取消"), [this] { close(); }, COLORS.danger},
                 },
                 QMargins(20, 15, 20, 15));
}

// Goes from typed text to overrides, then through the range check, and only then touches the
// account. Each failure shows a box and returns with the dialog still open, so the typed text is
// there to correct and no field is stored without the others.
void StrategyDialog::save() {
  StrategyFieldTexts typed;
  for (std::size_t i = 0; i < kStrategyFieldCount; ++i) typed[i] = entries_[i]->text().toStdString();
  StrategyOverrides overrides;
  try {
    overrides = parse_strategy_fields(typed);
  } catch (const std::exception& error) {
    show_error(this, QStringLiteral("错误"), QStringLiteral("输入无效: %1").arg(q(error.what())));
    return;
  }
  // The same ranges as accounts set and the file's check at load: a value
  // outside them would be saved and then keep the account from starting.
  AccountInfo checked;
  // A scratch record carrying nothing but the new overrides: the check sees the values in the form
  // they will be stored in, while the real account stays as it was if one is refused.
  store_strategy_overrides(checked, overrides);
  if (const auto problem = override_problem(checked)) {
    show_error(this, QStringLiteral("错误"), QStringLiteral("输入无效: %1").arg(q(*problem)));
    return;
  }
  std::string summary;
  // Finds the account by wallet at this moment rather than using the record the dialog was opened
  // with. The summary is taken inside the callback, after the store, so the log line describes
  // what the record now holds.
  const bool found = context_.account_manager->update_account(wallet_, [&](AccountInfo& record) {
    store_strategy_overrides(record, overrides);
    summary = strategy_summary(record);
  });
  // The account may have been removed since the dialog opened; then there is nothing to write and
  // on_changed_ is not called.
  if (!found) {
    show_error(this, QStringLiteral("错误"), QStringLiteral("账户不存在"));
    return;
  }
  context_.account_manager->save_accounts();
  on_changed_();
  context_.log(fmt::format("✅ {} 策略已更新: {}", name_, summary));
  context_.set_status(QStringLiteral("✅ %1 策略已保存").arg(q(name_)));
  // Comes last because closing leads to the deletion of this dialog, whose members the lines above
  // still use.
  close();
}

// Doesn't read the entries, so text that would not convert can't stand in the way of clearing.
void StrategyDialog::clear() {
  context_.account_manager->update_account(wallet_, clear_strategy_overrides);
  context_.account_manager->save_accounts();
  on_changed_();
  context_.log(fmt::format("🗑️ {} 策略已清除，将使用全局默认值", name_));
  context_.set_status(QStringLiteral("✅ %1 策略已清除").arg(q(name_)));
  close();
}

}  // namespace campaign_desk::gui
