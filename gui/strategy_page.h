#pragma once

#include <optional>
#include <vector>

#include <QPointer>

#include "common/json.h"
#include "gui/window_context.h"

namespace campaign_desk::gui {

class ModernFrame;
class OptionSpinBox;
class OptionVariable;
class StrategyLabDialog;

// The strategy tab: the eight global options, applying them to every
// session, and the two presets.
class StrategyPage {
 public:
  StrategyPage(const WindowContext& context, ModernFrame* container);

  void apply_strategy_all();
  void apply_preset_full_points();
  void apply_preset_stable();
  // Opens the strategy lab on the tab's settings (a lab already open closes
  // first, its sweep stopped); nothing when an option is not a number.
  void open_strategy_lab();
  // Puts a lab row's swept settings into the tab's options (not applied yet).
  void copy_lab_settings(const Json& settings);
  // The global settings from the eight options; throws std::invalid_argument
  // when an option's text is not a number.
  Json global_settings() const;
  // The same, or nothing when an option is not a number: the reason goes to
  // standard error under `action`'s name, and the window says it in the
  // status bar and marks each such field.
  std::optional<Json> global_settings_for(const char* action) const;

 private:
  // An option's field and the caption it is named by in messages.
  struct OptionField {
    QString caption;
    OptionVariable* variable = nullptr;
    OptionSpinBox* spin_box = nullptr;
  };
  void create_options(ModernFrame* container);
  void create_buttons(ModernFrame* container);
  // Marks every field that is not a number; returns what the status bar
  // says about them (empty when none).
  QString mark_unreadable_fields(const QString& outcome) const;

  const WindowContext context_;
  OptionVariable* bps_target_var_ = nullptr;
  OptionVariable* order_size_var_ = nullptr;
  OptionVariable* leverage_var_ = nullptr;
  OptionVariable* reorder_interval_var_ = nullptr;
  OptionVariable* price_threshold_var_ = nullptr;
  OptionVariable* close_cooldown_var_ = nullptr;
  OptionVariable* reorder_delay_var_ = nullptr;
  OptionVariable* volatility_threshold_var_ = nullptr;
  std::vector<OptionField> fields_;
  QPointer<StrategyLabDialog> lab_dialog_;
};

}  // namespace campaign_desk::gui
