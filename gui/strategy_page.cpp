// The strategy tab: the eight global options, apply to all sessions, and the
// two presets.
#include "gui/strategy_page.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QFontMetrics>
#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "accounts/session_actions.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "gui/message_boxes.h"
#include "gui/modern_widgets.h"
#include "gui/option_spin_box.h"
#include "gui/strategy_lab_dialog.h"

namespace campaign_desk::gui {
namespace {

// The settings as the summary lines write them.
struct SettingsText {
  std::string order_size;
  std::string bps_target;
  std::string leverage;
  std::string reorder_text;
  std::string price_adjust_threshold;
};

// Expects the order size to be held as text; std::get throws for another alternative. An interval
// of 30 reads as 30 seconds, while 0 or less means orders are placed again on price moves alone
// and is worded so.
SettingsText settings_text(const GrinderSettings& settings) {
  const std::int64_t interval = settings.reorder_interval.value();
  return {std::get<std::string>(settings.order_size.value()), shortest_number_text(settings.bps_target.value()),
          std::to_string(settings.leverage.value()), interval > 0 ? fmt::format("{}秒", interval) : "仅价格触发",
          shortest_number_text(settings.price_adjust_threshold.value())};
}

// A preset's value of one option, in settings units. The presets leave order
// size and leverage alone.
struct PresetValue {
  std::string_view key;
  double settings_value;
};
// Values are in settings units, so the quiet period is written as 5 * 60 seconds though the tab
// shows minutes. The log line and the box of apply_preset_full_points spell these numbers out as
// text and have to be changed along with them.
constexpr PresetValue kFullPointsPreset[] = {
    {"bps_target", 9.0},     {"reorder_interval", 0}, {"price_adjust_threshold", 2.0}, {"position_close_cooldown", 5 * 60},
    {"reorder_delay", 30},   {"volatility_threshold", 6.0}};
// The same keys as the other preset, so switching between the two leaves nothing behind from the
// one before. Its numbers are likewise repeated in the messages of apply_preset_stable.
constexpr PresetValue kStablePreset[] = {
    {"bps_target", 29.0},    {"reorder_interval", 0}, {"price_adjust_threshold", 10.0}, {"position_close_cooldown", 5 * 60},
    {"reorder_delay", 30},   {"volatility_threshold", 20.0}};

}  // namespace

// The card goes in first and takes the spare height; the button row is appended under it. The
// container must already have a box layout, as both calls cast to one unchecked.
StrategyPage::StrategyPage(const WindowContext& context, ModernFrame* container) : context_(context) {
  create_options(container);
  create_buttons(container);
}

// Creates a row for each entry of kTabSettings and appends to fields_ in that same order. option
// and global_settings depend on the match, because they use a position in one as an index into the
// other.
void StrategyPage::create_options(ModernFrame* container) {
  ModernFrame* card = create_card(container, QStringLiteral("🎯 双吃策略配置（全局）"));
  auto* grid_frame = new ModernFrame(card, COLORS.panel);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);

  // Labels, ranges, steps, defaults, suffixes and hints come from the one
  // table that also bounds settings from files and commands.
  for (const StrategySetting* setting : kTabSettings) {
    const TabOption& tab = *setting->tab;
    // Filled in by create_labeled_option through a reference; it is null only until that call
    // returns.
    OptionVariable* variable = nullptr;
    const QString label = QString::fromUtf8(tab.label);
    create_labeled_option(grid, label, tab.row, 0, SpinRange{tab.from, tab.to, tab.step}, variable, tab.default_value,
                          QString::fromUtf8(tab.suffix));
    variable->setObjectName(QString::fromLatin1(tab.variable_name));
    // The caption is meant for use inside a sentence in the status bar, so the label's closing
    // colon is taken off.
    QString caption = label;
    if (caption.endsWith(QStringLiteral("："))) caption.chop(1);
    // The spin box isn't handed back by create_labeled_option, so its pointer stays null here and
    // is looked up after the loop.
    fields_.push_back({caption, variable, nullptr});
    // The hint stands after the suffix, in a column of its own.
    auto* hint = make_label(grid_frame, QString::fromUtf8(tab.hint), ui_font(9),
                            tab.hint_tone == HintTone::warning ? COLORS.warning : COLORS.text_secondary);
    hint->setContentsMargins(10, 0, 10, 0);
    // The hint of row 0 spans two columns and so may run into the stretching column 4; the other
    // hints stay in column 3.
    grid->addWidget(hint, tab.row, 3, 1, tab.row == 0 ? 2 : 1, Qt::AlignLeft | Qt::AlignVCenter);
  }
  // Column 4 takes all spare width, which keeps labels, fields and hints packed to the left in a
  // wide window.
  grid->setColumnStretch(4, 1);
  // Pairs each spin box with its field through the variable both refer to, not through the order
  // of the children, which Qt's search need not return row by row.
  for (OptionSpinBox* spin_box : grid_frame->findChildren<OptionSpinBox*>()) {
    for (OptionField& field : fields_)
      if (field.variable == spin_box->variable()) field.spin_box = spin_box;
  }
  // The rows keep their height and scroll when the window is too short for
  // all of them, rather than squeezing the fields until their text is cut.
  auto* scroll = new QScrollArea(card);
  scroll->setObjectName(QStringLiteral("strategy_options_scroll"));
  scroll->setWidget(grid_frame);
  // Lets the grid follow the width of the scroll area. With the horizontal bar off, anything wider
  // than that area can't be reached by scrolling.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; }"
                                      "QScrollBar:vertical { background-color: %1; width: 10px; margin: 0; }"
                                      "QScrollBar::handle:vertical { background-color: %2; min-height: 30px;"
                                      " border-radius: 4px; }"
                                      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                            .arg(COLORS.panel, COLORS.input));
  add_with_margins(card_layout(card), scroll, QMargins(15, 15, 15, 15), 1);
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), card, QMargins(0, 0, 0, 15), 1);
}

// The handlers capture this page, so the page must live as long as the buttons can be clicked.
void StrategyPage::create_buttons(ModernFrame* container) {
  auto* tab = static_cast<QBoxLayout*>(container->layout());
  auto* buttons = new ModernFrame(container, COLORS.bg);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(5, 10, 5, 10);
  button_row->setSpacing(10);
  auto* apply = new ModernButton(buttons, QStringLiteral("💾 应用策略到所有账户"), [this] { apply_strategy_all(); },
                                 COLORS.accent);
  apply->setObjectName(QStringLiteral("apply_strategy_btn"));
  button_row->addWidget(apply);
  button_row->addWidget(make_label(buttons, QStringLiteral("|"), ui_font(12), COLORS.text_secondary));
  auto* full = new ModernButton(buttons, QStringLiteral("🎯 双吃+100%积分策略\n(波动小时)"),
                                [this] { apply_preset_full_points(); }, QStringLiteral("#22c55e"));
  full->setObjectName(QStringLiteral("preset_full_points_btn"));
  button_row->addWidget(full);
  auto* stable = new ModernButton(buttons, QStringLiteral("🛡️ 稳定持仓方案\n(只吃50%积分-波动大时)"),
                                  [this] { apply_preset_stable(); }, QStringLiteral("#f59e0b"));
  stable->setObjectName(QStringLiteral("preset_stable_btn"));
  button_row->addWidget(stable);
  button_row->addWidget(make_label(buttons, QStringLiteral("|"), ui_font(12), COLORS.text_secondary));
  auto* lab = new ModernButton(buttons, QStringLiteral("🧪 策略实验室"), [this] { open_strategy_lab(); },
                               QStringLiteral("#8b5cf6"));
  lab->setObjectName(QStringLiteral("strategy_lab_btn"));
  button_row->addWidget(lab);
  button_row->addStretch();
  tab->addWidget(buttons);
}

// Finds the row by key and returns the variable at the same index of fields_. An unknown key is a
// mistake in the program, not in the input, hence logic_error; the handlers for unreadable text
// catch invalid_argument and let it through.
OptionVariable& StrategyPage::option(std::string_view key) const {
  for (std::size_t row = 0; row < kTabSettings.size(); ++row)
    if (kTabSettings[row]->key == key) return *fields_.at(row).variable;
  throw std::logic_error(fmt::format("the strategy tab has no option {}", key));
}

// Turns a value in settings units into the one the tab shows: 300 seconds at 60 settings units per
// tab unit sets 5. An unknown key throws in option before the table lookup on the right is
// dereferenced.
void StrategyPage::set_option(std::string_view key, double settings_value) {
  option(key).set(settings_value / strategy_setting(key)->tab->settings_per_unit);
}

// Collects the values as the tab shows them and leaves the conversion to settings units to
// settings_from_tab_values. The first field whose text isn't a number ends the loop with
// std::invalid_argument.
GrinderSettings StrategyPage::global_settings() const {
  TabValues values{};
  for (std::size_t row = 0; row < kTabSettings.size(); ++row) values[row] = fields_.at(row).variable->get();
  return settings_from_tab_values(values);
}

// Gives callers a usable rate even while the field is being edited: a number outside the option's
// range is moved to the nearer bound, and text that isn't a number yields the default.
double StrategyPage::usd_per_1000_points() const {
  const TabOption& tab = *strategy_setting("usd_per_1000_points")->tab;
  try {
    return std::clamp(option("usd_per_1000_points").get(), tab.from, tab.to);
  } catch (const std::invalid_argument&) {
    return tab.default_value;
  }
}

// The version for actions that can't go on without settings: it reports the problem itself and
// returns nullopt, so callers just stop.
std::optional<GrinderSettings> StrategyPage::global_settings_for(const char* action) const {
  try {
    return global_settings();
  } catch (const std::exception& error) {
    std::cerr << action << ": " << error.what() << std::endl;
    // The action's text decides the wording: start_all says that no account was started, and
    // another action says the strategy wasn't applied. A caller that spells it differently gets
    // the second. The string_view makes this a comparison of characters, not of pointers.
    const bool starting = std::string_view(action) == "start_all";
    const QString status =
        mark_unreadable_fields(starting ? QStringLiteral("账户未启动") : QStringLiteral("策略未应用"));
    // Empty means that every field reads as a number and the settings were refused for another
    // reason; the status bar then keeps its text and the reason is on stderr.
    if (!status.isEmpty()) context_.set_status(status);
    return std::nullopt;
  }
}

// Tries each field again instead of using the exception that led here, since that one stopped at
// the first bad field. Every unreadable field gets its mark, while the returned sentence names
// only the first and gives the total. Returns an empty string when all can be read.
QString StrategyPage::mark_unreadable_fields(const QString& outcome) const {
  QStringList named;
  int count = 0;
  for (const OptionField& field : fields_) {
    // The value itself isn't wanted, only whether get throws. A readable field leaves through
    // continue, so the code below the handler runs for unreadable ones alone.
    try {
      field.variable->get();
      continue;
    } catch (const std::invalid_argument&) {
    }
    // A long paste would push the rest of the status bar away.
    const QString typed = QFontMetrics(ui_font(9)).elidedText(field.variable->text(), Qt::ElideRight, 120);
    if (field.spin_box)
      field.spin_box->mark_unreadable(QStringLiteral("「%1」不是数字，请输入一个数字").arg(typed));
    if (count++ == 0) named << QStringLiteral("%1「%2」").arg(field.caption, typed);
  }
  if (count == 0) return {};
  // One bad field is named alone; with three, the first is named and followed by a total of 3,
  // which includes the one named.
  const QString which = count == 1 ? named.front() : QStringLiteral("%1等 %2 项").arg(named.front()).arg(count);
  return QStringLiteral("⚠️ %1：%2不是数字，请在「⚙️ 策略配置」中改正").arg(outcome, which);
}

// Looks for sessions before reading the options, so without a login the user hears about that
// first and not about a mistyped field. The options are read once and the same settings go to
// every session.
void StrategyPage::apply_strategy_all() {
  const auto sessions = context_.account_manager->get_all_sessions();
  if (sessions.empty()) {
    // Tells two cases apart in the log: accounts that are active but have no session yet, and no
    // active account at all. The box is the same for both, as logging in is the remedy either way.
    const auto active = context_.account_manager->get_active_accounts();
    if (!active.empty()) {
      context_.log(fmt::format("🔍 找到 {} 个活跃账户，但会话未初始化", active.size()));
      context_.log("💡 请先「登录选中」账户");
    } else {
      context_.log("⚠️ 没有已登录的账户");
    }
    show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("没有已登录的账户\n请先「登录选中」账户"));
    return;
  }
  // The cause has already been shown by global_settings_for, so there is no second message here.
  const std::optional<GrinderSettings> settings = global_settings_for("apply_strategy_all");
  if (!settings) return;
  context_.log(fmt::format("📋 找到 {} 个会话", sessions.size()));
  // The result counts the sessions that took the settings and may be below the number found, which
  // is why the messages afterwards use it and not sessions.size().
  const int applied = apply_settings_to_sessions(sessions, *settings, context_.user_log(), context_.events);
  const SettingsText text = settings_text(*settings);
  context_.log(fmt::format("⚙️ 策略已应用到 {} 个账户", applied));
  context_.log(fmt::format("📊 全局默认: 订单 {} | BPS {} | {}x", text.order_size, text.bps_target, text.leverage));
  // Sessions can exist and still none accept the settings; that ends in a warning, not in a
  // success box with a count of 0.
  if (applied > 0) {
    show_info(context_.root, QStringLiteral("成功"),
              q(fmt::format("策略已应用到 {} 个账户！\n\n订单大小: {} BTC\nBPS: {} bps\n杠杆: {}x\n重挂间隔: {}\n"
                            "价格阈值: {} bps",
                            applied, text.order_size, text.bps_target, text.leverage, text.reorder_text,
                            text.price_adjust_threshold)));
  } else {
    show_warning(context_.root, QStringLiteral("提示"),
                 QStringLiteral("策略未能应用到任何账户\n\n请确保：\n1. 账户已登录\n2. 会话正常初始化"));
  }
}

// Changes only the fields of the tab. Running sessions keep their settings until the apply button
// is pressed, which leaves time to adjust order size and leverage first.
void StrategyPage::apply_preset_full_points() {
  for (const PresetValue& preset : kFullPointsPreset) set_option(preset.key, preset.settings_value);
  context_.log("🎯 已应用【双吃+100%积分策略】预设（适合波动小时）");
  context_.log("📋 预设参数: BPS=9 | 价格阈值=2 | 平仓静默=5分钟 | 重挂延迟=30秒 | 波动阈值=6");
  context_.log("💡 请根据您的资金调整【订单大小】和【杠杆倍数】，然后点击【应用策略到所有账户】");
  show_info(context_.root, QStringLiteral("预设策略已应用"),
            QStringLiteral("🎯 双吃+100%积分策略（波动小时）\n\n已自动设置：\n• 目标 BPS: 9 bps（100%积分）\n"
                           "• 价格调整阈值: 2 bps\n• 平仓后静默期: 5 分钟\n• 重挂延迟: 30 秒\n• 波动阈值: 6 bps\n\n"
                           "⚠️ 请根据您的资金手动调整：\n  • 订单大小（每边）\n  • 杠杆倍数\n\n"
                           "调整后请点击【应用策略到所有账户】"));
}

// Works like the other preset: it overwrites the fields named in kStablePreset, including edits
// the user has not applied, and sends nothing to the sessions.
void StrategyPage::apply_preset_stable() {
  for (const PresetValue& preset : kStablePreset) set_option(preset.key, preset.settings_value);
  context_.log("🛡️ 已应用【稳定持仓方案】预设（适合波动大时）");
  context_.log("📋 预设参数: BPS=29 | 价格阈值=10 | 平仓静默=5分钟 | 重挂延迟=30秒 | 波动阈值=20");
  context_.log("💡 请根据您的资金调整【订单大小】和【杠杆倍数】，然后点击【应用策略到所有账户】");
  show_info(context_.root, QStringLiteral("预设策略已应用"),
            QStringLiteral("🛡️ 稳定持仓方案（只吃50%积分，波动大时）\n\n已自动设置：\n"
                           "• 目标 BPS: 29 bps（50%积分，成单风险低）\n• 价格调整阈值: 10 bps\n"
                           "• 平仓后静默期: 5 分钟\n• 重挂延迟: 30 秒\n• 波动阈值: 20 bps\n\n"
                           "⚠️ 请根据您的资金手动调整：\n  • 订单大小（每边）\n  • 杠杆倍数\n\n"
                           "调整后请点击【应用策略到所有账户】"));
}

// The lab starts from what the tab shows now, applied or not. Every field must therefore be
// readable, including those the sweep does not vary.
void StrategyPage::open_strategy_lab() {
  std::optional<Json> settings;
  try {
    settings = settings_json(global_settings());
  } catch (const std::invalid_argument& error) {
    // Called for its marks on the fields only; the returned sentence is dropped because the box
    // below tells the user.
    mark_unreadable_fields(QString());
    show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("策略设置无效：%1").arg(q(error.what())));
    return;
  }
  // A lab keeps the settings it was opened with, so a fresh one replaces it instead of the old one
  // being raised. Closing the old dialog also stops its sweep.
  if (lab_dialog_) lab_dialog_->close();
  // The callback holds this page and runs whenever a row is copied, so the page has to outlive the
  // dialog.
  lab_dialog_ = StrategyLabDialog::open(context_, *settings, [this](const Json& row) { copy_lab_settings(row); });
}

// Takes over just the three settings the lab varies. The row holds the others as they were when
// the lab opened, and copying those would undo edits made in the tab since.
void StrategyPage::copy_lab_settings(const Json& settings) {
  set_option("bps_target", settings.at("bps_target").get<double>());
  set_option("price_adjust_threshold", settings.at("price_adjust_threshold").get<double>());
  // The row holds whole seconds and set_option converts them to the tab's unit, so 300 shows as 5.
  set_option("position_close_cooldown", static_cast<double>(settings.at("position_close_cooldown").get<std::int64_t>()));
  // The texts are read back from the fields after setting them, so the log shows what the tab now
  // displays and not the raw numbers of the row.
  context_.log(fmt::format("🧪 已将实验室结果填入策略页：BPS {} | 价格阈值 {} bps | 静默期 {} 分钟",
                           option("bps_target").text().toStdString(),
                           option("price_adjust_threshold").text().toStdString(),
                           option("position_close_cooldown").text().toStdString()));
  context_.log("💡 确认后请点击【应用策略到所有账户】");
}

}  // namespace campaign_desk::gui
