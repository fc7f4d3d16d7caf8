#pragma once

#include <array>
#include <functional>
#include <string>

#include <QDialog>

#include "gui/strategy_fields.h"
#include "gui/window_context.h"

class QLineEdit;

namespace campaign_desk::gui {

// The strategy dialog of one account: its seven overrides, saved all or
// nothing, or cleared. Application-modal; deletes itself when closed.
class StrategyDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the dialog over the window; `on_changed` runs after a save or a
  // clear has been written.
  static StrategyDialog* open(const WindowContext& context, const AccountInfo& account,
                              std::function<void()> on_changed);

 private:
  StrategyDialog(const WindowContext& context, const AccountInfo& account, std::function<void()> on_changed);
  void create_fields(const AccountInfo& account);
  void create_buttons();
  void save();
  void clear();

  const WindowContext context_;
  const std::string wallet_;
  const std::string name_;
  const std::function<void()> on_changed_;
  std::array<QLineEdit*, kStrategyFieldCount> entries_{};
};

}  // namespace campaign_desk::gui
