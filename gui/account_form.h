#pragma once

#include <string>

#include "exchange/crypto/wiped_string.h"

class QComboBox;
class QLineEdit;

namespace campaign_desk::gui {

class ModernFrame;

// The "add a new account" card: name, wallet with its chain, key (hidden)
// and proxy.
class AccountForm {
 public:
  // What the form holds, blanks around each entry removed.
  struct Values {
    std::string name;
    std::string wallet;
    WipedString key;
    WipedString proxy;
    std::string chain;
  };

  // Builds the card at the end of `container`'s layout.
  explicit AccountForm(ModernFrame* container);

  Values values() const;
  void clear();

 private:
  QLineEdit* acc_name_entry_ = nullptr;
  QLineEdit* acc_wallet_entry_ = nullptr;
  QLineEdit* acc_key_entry_ = nullptr;
  QLineEdit* acc_proxy_entry_ = nullptr;
  QComboBox* acc_chain_var_ = nullptr;
};

}  // namespace campaign_desk::gui
