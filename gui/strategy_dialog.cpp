// The strategy dialog of one account: its seven overrides, saved all or
// nothing, or cleared.
#include <QBoxLayout>
#include <QFontMetrics>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <array>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "gui/dual_campaign_gui.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/strategy_fields.h"

namespace campaign_desk::gui {
void DualCampaignGUI::open_strategy_dialog(const AccountInfo& account) {
  const std::string wallet = account.wallet_address;
  const std::string name = account.name;

  auto* dialog = new QDialog(root_);
  dialog->setObjectName(QStringLiteral("strategy_dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->setWindowTitle(QStringLiteral("配置策略 - %1").arg(q(name)));
  dialog->setFixedSize(500, 550);
  dialog->setAutoFillBackground(true);
  QPalette colors = dialog->palette();
  colors.setColor(QPalette::Window, QColor(COLORS.bg));
  dialog->setPalette(colors);

  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  add_with_margins(layout,
                   make_label(dialog, QStringLiteral("⚙️ 账户策略配置 - %1").arg(q(name)), ui_font(14, true),
                              COLORS.text),
                   QMargins(0, 15, 0, 15), 0, Qt::AlignHCenter);
  add_with_margins(layout,
                   make_label(dialog, QStringLiteral("留空则使用全局默认值"), ui_font(9), COLORS.text_secondary),
                   QMargins(0, 0, 0, 15), 0, Qt::AlignHCenter);

  auto* form = new ModernFrame(dialog, COLORS.panel);
  auto* rows = new QVBoxLayout(form);
  rows->setContentsMargins(15, 8, 15, 8);
  rows->setSpacing(16);
  const StrategyFieldTexts shown = strategy_field_texts(account);
  std::array<QLineEdit*, kStrategyFieldCount> entries{};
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
    entries[i] = entry;
  }
  rows->addStretch();
  add_with_margins(layout, form, QMargins(20, 10, 20, 10), 1);

  auto* buttons = new ModernFrame(dialog, COLORS.bg);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->setSpacing(10);

  const auto save = [this, dialog, entries, wallet, name] {
    StrategyFieldTexts typed;
    for (std::size_t i = 0; i < kStrategyFieldCount; ++i) typed[i] = entries[i]->text().toStdString();
    StrategyOverrides overrides;
    try {
      overrides = parse_strategy_fields(typed);
    } catch (const std::exception& error) {
      show_error(dialog, QStringLiteral("错误"), QStringLiteral("输入无效: %1").arg(q(error.what())));
      return;
    }
    std::string summary;
    const bool found = account_manager_->update_account(wallet, [&](AccountInfo& record) {
      store_strategy_overrides(record, overrides);
      summary = strategy_summary(record);
    });
    if (!found) {
      show_error(dialog, QStringLiteral("错误"), QStringLiteral("账户不存在"));
      return;
    }
    account_manager_->save_accounts();
    update_account_list();
    log(fmt::format("✅ {} 策略已更新: {}", name, summary));
    set_status(QStringLiteral("✅ %1 策略已保存").arg(q(name)));
    dialog->close();
  };
  const auto clear = [this, dialog, wallet, name] {
    account_manager_->update_account(wallet, clear_strategy_overrides);
    account_manager_->save_accounts();
    update_account_list();
    log(fmt::format("🗑️ {} 策略已清除，将使用全局默认值", name));
    set_status(QStringLiteral("✅ %1 策略已清除").arg(q(name)));
    dialog->close();
  };

  auto* save_button = new ModernButton(buttons, QStringLiteral("💾 保存配置"), save, COLORS.success);
  save_button->setObjectName(QStringLiteral("save_strategy_btn"));
  auto* clear_button = new ModernButton(buttons, QStringLiteral("🗑️ 清除配置"), clear, COLORS.warning);
  clear_button->setObjectName(QStringLiteral("clear_strategy_btn"));
  auto* cancel_button = new ModernButton(buttons, QStringLiteral("❌ 取消"), [dialog] { dialog->close(); }, COLORS.danger);
  cancel_button->setObjectName(QStringLiteral("cancel_strategy_btn"));
  button_row->addStretch();
  for (QWidget* button : {static_cast<QWidget*>(save_button), static_cast<QWidget*>(clear_button),
                          static_cast<QWidget*>(cancel_button)})
    button_row->addWidget(button);
  button_row->addStretch();
  add_with_margins(layout, buttons, QMargins(20, 15, 20, 15));

  dialog->show();
}

}  // namespace campaign_desk::gui
