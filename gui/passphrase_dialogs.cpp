// The key file's passphrase in the window: the unlock dialog at start and
// the set, change and remove dialogs of the accounts tab.
#include "gui/passphrase_dialogs.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <optional>
#include <vector>

#include "accounts/account_manager.h"
#include "accounts/secret_text.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

// Counts wrong passphrases only; an unlock that throws uses up no try.
constexpr int kUnlockTries = 3;

// A typed passphrase, moved into locked memory at once.
SecretText take(QLineEdit* entry) {
  // Emptying the entry means that each attempt starts blank: a field that was taken has to be
  // typed again if the dialog stays open.
  SecretText secret(entry->text().toStdString());
  entry->clear();
  return secret;
}

// A modal dialog in the window's look: a heading, masked entries and a line
// for what went wrong. `accept` gets the entries and says whether to close.
class PassphraseDialog : public QDialog {
 public:
  PassphraseDialog(QWidget* parent, const char* object_name, const QString& title, const QString& heading,
                   const std::vector<QString>& captions,
                   std::function<bool(PassphraseDialog&, const std::vector<QLineEdit*>&)> accept)
      : QDialog(parent), accept_(std::move(accept)) {
    // The height grows with the number of entries: 245 for one caption, 335 for three.
    QVBoxLayout* layout = set_up_dialog(this, QString::fromLatin1(object_name), title,
                                        QSize(460, 200 + 45 * static_cast<int>(captions.size())));
    add_with_margins(layout, make_label(this, heading, ui_font(13, true), COLORS.text), QMargins(0, 15, 0, 10), 0,
                     Qt::AlignHCenter);

    auto* form = new ModernFrame(this, COLORS.panel);
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(15, 8, 15, 8);
    rows->setSpacing(12);
    // One row for each caption. entries_ keeps the captions' order, and the `accept` callbacks
    // pick their entries by that index, so reordering captions means changing the callbacks too.
    for (std::size_t i = 0; i < captions.size(); ++i) {
      auto* row = new QHBoxLayout;
      row->setSpacing(10);
      auto* caption = make_label(form, captions[i], ui_font(10), COLORS.text);
      caption->setMinimumWidth(110);
      caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      row->addWidget(caption);
      auto* entry = make_entry(form, QStringLiteral("passphrase_entry_%1").arg(i));
      entry->setEchoMode(QLineEdit::Password);
      // Return in any of the entries does the same as the OK button, even while others are still
      // empty; the callback has to cope with that.
      connect(entry, &QLineEdit::returnPressed, this, [this] { try_accept(); });
      row->addWidget(entry, 1);
      rows->addLayout(row);
      entries_.push_back(entry);
    }
    message_ = make_label(form, QString(), ui_font(9), COLORS.danger);
    message_->setObjectName(QStringLiteral("passphrase_message"));
    rows->addWidget(message_);
    add_with_margins(layout, form, QMargins(20, 5, 20, 5), 1);

    auto* buttons = new ModernFrame(this, COLORS.bg);
    auto* button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 0, 0, 0);
    button_row->setSpacing(10);
    auto* ok = new ModernButton(buttons, QStringLiteral("✅ 确定"), [this] { try_accept(); }, COLORS.success);
    ok->setObjectName(QStringLiteral("passphrase_ok_btn"));
    auto* cancel = new ModernButton(buttons, QStringLiteral("❌ 取消"), [this] { reject(); }, COLORS.danger);
    cancel->setObjectName(QStringLiteral("passphrase_cancel_btn"));
    button_row->addStretch();
    button_row->addWidget(ok);
    button_row->addWidget(cancel);
    button_row->addStretch();
    add_with_margins(layout, buttons, QMargins(20, 12, 20, 15));
  }

  void say(const QString& text) { message_->setText(text); }

 private:
  // accept_ is the caller's check, accept() is QDialog's own close with Accepted. A callback that
  // returns false leaves the dialog open, unless it has called reject() itself, as the unlock
  // dialog does after the last try.
  void try_accept() {
    if (accept_(*this, entries_)) accept();
  }

  // The callbacks capture locals of the run_ functions by reference. That holds because each
  // dialog is declared after those locals and exec() blocks until it is closed.
  std::function<bool(PassphraseDialog&, const std::vector<QLineEdit*>&)> accept_;
  std::vector<QLineEdit*> entries_;
  QLabel* message_ = nullptr;
};

// The new passphrase from two entries: nothing (and a word why) unless both
// hold the same, non-empty text.
std::optional<SecretText> new_passphrase(PassphraseDialog& dialog, QLineEdit* first, QLineEdit* again) {
  // Both entries are taken before either is checked, so both are cleared whatever the outcome and
  // are retyped together.
  SecretText typed = take(first);
  const SecretText repeated = take(again);
  if (typed.empty()) {
    dialog.say(QStringLiteral("❌ 口令不能为空"));
    return std::nullopt;
  }
  if (!(typed == repeated)) {
    dialog.say(QStringLiteral("❌ 两次输入的口令不同"));
    return std::nullopt;
  }
  return typed;
}

// Runs the step that changes the key file and turns its outcome into a message box and a result:
// an exception derived from std::exception gives the error box and false, a normal return gives
// `done` and true.
bool rewrite(QWidget* parent, const std::function<void()>& step, const QString& done) {
  try {
    step();
  } catch (const std::exception& error) {
    show_error(parent, QStringLiteral("错误"), QStringLiteral("密钥文件未能改写: %1").arg(q(error.what())));
    return false;
  }
  show_info(parent, QStringLiteral("成功"), done);
  return true;
}

}  // namespace

// The result travels through `unlocked`, which the callback sets from unlock_key_file().
// Cancelling at any point leaves it false.
bool run_unlock_dialog(QWidget* parent, AccountManager& manager) {
  int tries = 0;
  bool unlocked = false;
  PassphraseDialog dialog(
      parent, "unlock_dialog", QStringLiteral("解锁账户"),
      QStringLiteral("🔒 密钥文件有口令保护"), {QStringLiteral("口令：")},
      [&](PassphraseDialog& shown, const std::vector<QLineEdit*>& entries) {
        const SecretText passphrase = take(entries[0]);
        // A throw means that the attempt could not be carried out, not that the passphrase was
        // wrong: its text is shown and the dialog stays open with the same number of tries.
        try {
          unlocked = manager.unlock_key_file(passphrase.str());
        } catch (const std::exception& error) {
          shown.say(QStringLiteral("❌ %1").arg(q(error.what())));
          return false;
        }
        if (unlocked) return true;
        // The first wrong passphrase makes tries 1 and reports 2 left, the second reports 1 left,
        // and the third closes the dialog. Returning false after reject() keeps try_accept() from
        // accepting it.
        if (++tries >= kUnlockTries) {
          shown.reject();
          return false;
        }
        shown.say(QStringLiteral("❌ 口令错误（还可再试 %1 次）").arg(kUnlockTries - tries));
        return false;
      });
  dialog.exec();
  return unlocked;
}

bool run_set_passphrase_dialog(QWidget* parent, AccountManager& manager) {
  // Replacing an existing passphrase goes through the change dialog, which asks for the current
  // one first; this dialog doesn't ask, so it refuses.
  if (manager.has_passphrase()) {
    show_warning(parent, QStringLiteral("提示"), QStringLiteral("密钥文件已有口令；可以修改或去除"));
    return false;
  }
  std::optional<SecretText> chosen;
  PassphraseDialog dialog(parent, "set_passphrase_dialog", QStringLiteral("设置口令"),
                          QStringLiteral("🔐 为密钥文件设置口令"), {QStringLiteral("新口令："), QStringLiteral("再输入一次：")},
                          [&](PassphraseDialog& shown, const std::vector<QLineEdit*>& entries) {
                            // Assigned anew on each attempt: an empty or mismatched pair puts
                            // nullopt here and keeps the dialog open.
                            chosen = new_passphrase(shown, entries[0], entries[1]);
                            return chosen.has_value();
                          });
  // The file is rewritten only after the dialog has closed with Accepted, so cancelling changes
  // nothing.
  if (dialog.exec() != QDialog::Accepted || !chosen) return false;
  return rewrite(parent, [&] { manager.set_passphrase(chosen->str()); },
                 QStringLiteral("✅ 口令已设置\n以后每次启动都要输入口令；忘记口令，账户中的私钥就无法再打开"));
}

bool run_change_passphrase_dialog(QWidget* parent, AccountManager& manager) {
  if (!manager.has_passphrase()) {
    show_warning(parent, QStringLiteral("提示"), QStringLiteral("密钥文件没有口令"));
    return false;
  }
  std::optional<SecretText> chosen;
  PassphraseDialog dialog(
      parent, "change_passphrase_dialog", QStringLiteral("修改口令"), QStringLiteral("🔐 修改密钥文件的口令"),
      {QStringLiteral("当前口令："), QStringLiteral("新口令："), QStringLiteral("再输入一次：")},
      [&](PassphraseDialog& shown, const std::vector<QLineEdit*>& entries) {
        // The current passphrase is checked before the new pair is touched. If it is wrong, only
        // its own entry is cleared and the new ones stay as typed; if it is right but the new pair
        // fails, all three are empty and the current one must be typed again.
        const SecretText current = take(entries[0]);
        if (!manager.passphrase_matches(current.str())) {
          shown.say(QStringLiteral("❌ 当前口令错误"));
          return false;
        }
        chosen = new_passphrase(shown, entries[1], entries[2]);
        return chosen.has_value();
      });
  // As when setting one, the change is made after the dialog closes, through the same
  // set_passphrase() call.
  if (dialog.exec() != QDialog::Accepted || !chosen) return false;
  return rewrite(parent, [&] { manager.set_passphrase(chosen->str()); }, QStringLiteral("✅ 口令已修改"));
}

bool run_remove_passphrase_dialog(QWidget* parent, AccountManager& manager) {
  // Without a passphrase there is nothing to check the entry against, so the dialog isn't opened
  // at all.
  if (!manager.has_passphrase()) {
    show_warning(parent, QStringLiteral("提示"), QStringLiteral("密钥文件没有口令"));
    return false;
  }
  PassphraseDialog dialog(parent, "remove_passphrase_dialog", QStringLiteral("去除口令"),
                          QStringLiteral("🔓 去除密钥文件的口令"), {QStringLiteral("当前口令：")},
                          [&](PassphraseDialog& shown, const std::vector<QLineEdit*>& entries) {
                            const SecretText current = take(entries[0]);
                            // There is no limit on tries here: a wrong passphrase is reported and
                            // the dialog waits for another or for cancel.
                            if (manager.passphrase_matches(current.str())) return true;
                            shown.say(QStringLiteral("❌ 当前口令错误"));
                            return false;
                          });
  if (dialog.exec() != QDialog::Accepted) return false;
  return rewrite(parent, [&] { manager.remove_passphrase(); },
                 QStringLiteral("✅ 口令已去除\n复制走数据目录的人将能打开其中的私钥"));
}

}  // namespace campaign_desk::gui
