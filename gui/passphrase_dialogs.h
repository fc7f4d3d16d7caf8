#pragma once

#include <QWidget>

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::gui {

// The window's unlock dialog, asked at start when the key file has a
// passphrase: three tries, a wrong passphrase is said so; cancel (or three
// wrong ones) leaves the accounts locked and the files unwritten. True when
// the key file was opened.
bool run_unlock_dialog(QWidget* parent, AccountManager& manager);

// Set, change or remove the key file's passphrase from the accounts tab.
// Each asks in a dialog of its own (the current passphrase for a change or a
// removal, the new one twice) and reports in a message box. True when the
// key file was rewritten.
bool run_set_passphrase_dialog(QWidget* parent, AccountManager& manager);
bool run_change_passphrase_dialog(QWidget* parent, AccountManager& manager);
bool run_remove_passphrase_dialog(QWidget* parent, AccountManager& manager);

}  // namespace campaign_desk::gui
