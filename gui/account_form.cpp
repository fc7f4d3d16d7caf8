// The add form of the account tab.
#include "gui/account_form.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLineEdit>

#include "gui/modern_widgets.h"

namespace campaign_desk::gui {
namespace {

// One half of a form row: caption, entry and anything after it.
QHBoxLayout* form_half(QWidget* parent, const QString& caption, QLineEdit* entry, int gap) {
  // Created without a parent; the grid takes ownership when the caller passes it to addLayout().
  auto* half = new QHBoxLayout;
  half->setSpacing(0);
  half->addWidget(make_label(parent, caption, ui_font(10), COLORS.text));
  half->addSpacing(gap);
  // The stretch of 1 gives the entry all the width that the caption and the gap leave over.
  half->addWidget(entry, 1);
  return half;
}

}  // namespace

AccountForm::AccountForm(ModernFrame* container) {
  ModernFrame* form_card = create_card(container, QStringLiteral("➕ 添加新账户"));
  auto* form = new ModernFrame(form_card, COLORS.panel);
  auto* grid = new QGridLayout(form);
  grid->setContentsMargins(0, 5, 0, 5);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  // Equal stretch factors share spare width evenly between the two columns.
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);

  acc_name_entry_ = make_entry(form, QStringLiteral("acc_name_entry"));
  acc_wallet_entry_ = make_entry(form, QStringLiteral("acc_wallet_entry"));
  acc_key_entry_ = make_entry(form, QStringLiteral("acc_key_entry"));
  acc_key_entry_->setEchoMode(QLineEdit::Password);
  // Room for eight digits: with a "0" 8 pixels wide, the minimum is 64 pixels.
  acc_key_entry_->setMinimumWidth(QFontMetrics(acc_key_entry_->font()).horizontalAdvance(QLatin1Char('0')) * 8);
  acc_proxy_entry_ = make_entry(form, QStringLiteral("acc_proxy_entry"));

  acc_chain_var_ = new QComboBox(form);
  acc_chain_var_->setObjectName(QStringLiteral("acc_chain_var"));
  acc_chain_var_->setFont(ui_font(10));
  // values() returns these texts as the chain, so renaming one changes what callers receive. The
  // first becomes the initial choice.
  acc_chain_var_->addItems({QStringLiteral("bsc"), QStringLiteral("solana")});
  acc_chain_var_->setEditable(false);
  acc_chain_var_->setFixedWidth(QFontMetrics(acc_chain_var_->font()).horizontalAdvance(QLatin1Char('0')) * 10 + 30);

  grid->addLayout(form_half(form, QStringLiteral("账户名称："), acc_name_entry_, 10), 0, 0);
  // Kept in a variable so that the chain box can be appended behind the wallet entry.
  QHBoxLayout* wallet_half = form_half(form, QStringLiteral("钱包地址："), acc_wallet_entry_, 10);
  wallet_half->addSpacing(5);
  wallet_half->addWidget(acc_chain_var_);
  grid->addLayout(wallet_half, 0, 1);
  grid->addLayout(form_half(form, QStringLiteral("钱包私钥："), acc_key_entry_, 7), 1, 0);
  grid->addLayout(form_half(form, QStringLiteral("账户代理："), acc_proxy_entry_, 10), 1, 1);
  add_with_margins(card_layout(form_card), form, QMargins(15, 15, 15, 15));
  // The cast is unchecked: the container must already have a QBoxLayout.
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), form_card, QMargins(0, 0, 0, 15));
}

AccountForm::Values AccountForm::values() const {
  // Follows the declaration order of Values. Name, wallet and chain share one type, so swapping
  // them would still compile.
  return {acc_name_entry_->text().trimmed().toStdString(), acc_wallet_entry_->text().trimmed().toStdString(),
          acc_key_entry_->text().trimmed().toStdString(), acc_proxy_entry_->text().trimmed().toStdString(),
          acc_chain_var_->currentText().toStdString()};
}

void AccountForm::clear() {
  // The chain choice is kept for the next account.
  for (QLineEdit* entry : {acc_name_entry_, acc_wallet_entry_, acc_key_entry_, acc_proxy_entry_}) entry->clear();
}

}  // namespace campaign_desk::gui
