#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QPointer>

#include "common/json.h"
#include "engine/grinder_settings.h"
#include "gui/window_context.h"

namespace campaign_desk::gui {

class ModernFrame;
class OptionSpinBox;
class OptionVariable;
class StrategyLabDialog;

// The strategy tab: the global options (one per tab row of
// kStrategySettings), applying them to every session, and the two presets.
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
  // The global settings from the options; throws std::invalid_argument
  // when an option's text is not a number.
  GrinderSettings global_settings() const;
  // The same, or nothing when an option is not a number: the reason goes to
  // standard error under `action`'s name, and the window says it in the
  // status bar and marks each such field.
  std::optional<GrinderSettings> global_settings_for(const char* action) const;
  // What 1,000 points are worth by the tab's option, for the net figures
  // shown live: held to its range, the default while its text is no number.
  double usd_per_1000_points() const;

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
  // The option of a settings key the tab offers.
  OptionVariable& option(std::string_view key) const;
  // Sets an option from a value in settings units.
  void set_option(std::string_view key, double settings_value);

  std::vector<OptionField> fields_;  // in the tab's row order
  QPointer<StrategyLabDialog> lab_dialog_;
};

}  // namespace campaign_desk::gui
