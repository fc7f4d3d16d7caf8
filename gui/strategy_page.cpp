// The strategy tab: the eight global options, apply to all sessions, and the
// two presets.
#include "gui/strategy_page.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QFontMetrics>
#include <iostream>
#include <string_view>

#include <fmt/format.h>

#include "accounts/effective_settings.h"
#include "accounts/session_actions.h"
#include "accounts/strategy_ranges.h"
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

SettingsText settings_text(const Json& settings) {
  const std::int64_t interval = settings["reorder_interval"].get<std::int64_t>();
  return {settings["order_size"].get<std::string>(), shortest_number_text(settings["bps_target"].get<double>()),
          json_to_text(settings["leverage"]), interval > 0 ? fmt::format("{}秒", interval) : "仅价格触发",
          shortest_number_text(settings["price_adjust_threshold"].get<double>())};
}

}  // namespace

StrategyPage::StrategyPage(const WindowContext& context, ModernFrame* container) : context_(context) {
  create_options(container);
  create_buttons(container);
}

void StrategyPage::create_options(ModernFrame* container) {
  ModernFrame* card = create_card(container, QStringLiteral("🎯 双吃策略配置（全局）"));
  auto* grid_frame = new ModernFrame(card, COLORS.panel);
  auto* grid = new QGridLayout(grid_frame);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);

  const struct {
    QString label;
    OptionVariable*& variable;
    QString suffix;
    QString hint;
    const char* hint_color;
  } options[] = {
      {QStringLiteral("目标 BPS（1-30 bps）："), bps_target_var_, QStringLiteral(" bps"),
       QStringLiteral("💡 推荐 7-8 bps 以在价格波动时保持 ≤10 bps"), COLORS.text_secondary},
      {QStringLiteral("订单大小（每边）："), order_size_var_, QStringLiteral(" BTC"),
       QStringLiteral("⚠️ Uptime 上限 2 BTC"), COLORS.warning},
      {QStringLiteral("杠杆倍数："), leverage_var_, QStringLiteral(" x"),
       QStringLiteral("💡 影响保证金需求，非账户设置"), COLORS.text_secondary},
      {QStringLiteral("重新定价间隔："), reorder_interval_var_, QStringLiteral(" 秒"),
       QStringLiteral("💡 0=仅价格触发调整，>0=定期重挂"), COLORS.text_secondary},
      {QStringLiteral("价格调整阈值："), price_threshold_var_, QStringLiteral(" bps"),
       QStringLiteral("💡 超过阈值时重新挂单（推荐0.5-1.0）"), COLORS.text_secondary},
      {QStringLiteral("平仓后静默期："), close_cooldown_var_, QStringLiteral(" 分钟"),
       QStringLiteral("🛡️ 平仓后等待时间（0=不启用）"), COLORS.text_secondary},
      {QStringLiteral("重挂延迟："), reorder_delay_var_, QStringLiteral(" 秒"),
       QStringLiteral("⏳ 价格波动后等待时间（0=不启用）"), COLORS.text_secondary},
      {QStringLiteral("波动阈值："), volatility_threshold_var_, QStringLiteral(" bps"),
       QStringLiteral("📊 超过此值才延迟重挂（推荐4.0-6.0）"), COLORS.text_secondary},
  };
  static const char* const kNames[] = {"bps_target_var",     "order_size_var",      "leverage_var",
                                       "reorder_interval_var", "price_threshold_var", "close_cooldown_var",
                                       "reorder_delay_var",  "volatility_threshold_var"};
  int row = 0;
  // Ranges, steps and defaults come from the one table that also bounds
  // settings from files and commands.
  static_assert(std::size(options) == kStrategyRanges.size());
  for (const auto& option : options) {
    const StrategyRange& range = kStrategyRanges[static_cast<std::size_t>(row)];
    create_labeled_option(grid, option.label, row, 0, SpinRange{range.from, range.to, range.step}, option.variable,
                          range.default_value, option.suffix);
    option.variable->setObjectName(QString::fromLatin1(kNames[row]));
    QString caption = option.label;
    if (caption.endsWith(QStringLiteral("："))) caption.chop(1);
    fields_.push_back({caption, option.variable, nullptr});
    // The hint stands after the suffix, in a column of its own.
    auto* hint = make_label(grid_frame, option.hint, ui_font(9), option.hint_color);
    hint->setContentsMargins(10, 0, 10, 0);
    grid->addWidget(hint, row, 3, 1, row == 0 ? 2 : 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++row;
  }
  grid->setColumnStretch(4, 1);
  for (OptionSpinBox* spin_box : grid_frame->findChildren<OptionSpinBox*>()) {
    for (OptionField& field : fields_)
      if (field.variable == spin_box->variable()) field.spin_box = spin_box;
  }
  add_with_margins(card_layout(card), grid_frame, QMargins(15, 15, 15, 15));
  add_with_margins(static_cast<QBoxLayout*>(container->layout()), card, QMargins(0, 0, 0, 15));
}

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
  tab->addStretch(1);
}

Json StrategyPage::global_settings() const {
  StrategyOptions options;
  options.bps_target = bps_target_var_->get();
  options.order_size = order_size_var_->get();
  options.leverage = leverage_var_->get();
  options.reorder_interval = reorder_interval_var_->get();
  options.price_threshold = price_threshold_var_->get();
  options.close_cooldown_minutes = close_cooldown_var_->get();
  options.reorder_delay = reorder_delay_var_->get();
  options.volatility_threshold = volatility_threshold_var_->get();
  return global_settings_from_options(options);
}

std::optional<Json> StrategyPage::global_settings_for(const char* action) const {
  try {
    return global_settings();
  } catch (const std::exception& error) {
    std::cerr << action << ": " << error.what() << std::endl;
    const bool starting = std::string_view(action) == "start_all";
    const QString status =
        mark_unreadable_fields(starting ? QStringLiteral("账户未启动") : QStringLiteral("策略未应用"));
    if (!status.isEmpty()) context_.set_status(status);
    return std::nullopt;
  }
}

QString StrategyPage::mark_unreadable_fields(const QString& outcome) const {
  QStringList named;
  int count = 0;
  for (const OptionField& field : fields_) {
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
  const QString which = count == 1 ? named.front() : QStringLiteral("%1等 %2 项").arg(named.front()).arg(count);
  return QStringLiteral("⚠️ %1：%2不是数字，请在「⚙️ 策略配置」中改正").arg(outcome, which);
}

void StrategyPage::apply_strategy_all() {
  const auto sessions = context_.account_manager->get_all_sessions();
  if (sessions.empty()) {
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
  const std::optional<Json> settings = global_settings_for("apply_strategy_all");
  if (!settings) return;
  context_.log(fmt::format("📋 找到 {} 个会话", sessions.size()));
  const int applied = apply_settings_to_sessions(sessions, *settings, context_.user_log());
  const SettingsText text = settings_text(*settings);
  context_.log(fmt::format("⚙️ 策略已应用到 {} 个账户", applied));
  context_.log(fmt::format("📊 全局默认: 订单 {} | BPS {} | {}x", text.order_size, text.bps_target, text.leverage));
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

void StrategyPage::apply_preset_full_points() {
  bps_target_var_->set(9.0);
  reorder_interval_var_->set(0);
  price_threshold_var_->set(2.0);
  close_cooldown_var_->set(5.0);
  reorder_delay_var_->set(30);
  volatility_threshold_var_->set(6.0);
  context_.log("🎯 已应用【双吃+100%积分策略】预设（适合波动小时）");
  context_.log("📋 预设参数: BPS=9 | 价格阈值=2 | 平仓静默=5分钟 | 重挂延迟=30秒 | 波动阈值=6");
  context_.log("💡 请根据您的资金调整【订单大小】和【杠杆倍数】，然后点击【应用策略到所有账户】");
  show_info(context_.root, QStringLiteral("预设策略已应用"),
            QStringLiteral("🎯 双吃+100%积分策略（波动小时）\n\n已自动设置：\n• 目标 BPS: 9 bps（100%积分）\n"
                           "• 价格调整阈值: 2 bps\n• 平仓后静默期: 5 分钟\n• 重挂延迟: 30 秒\n• 波动阈值: 6 bps\n\n"
                           "⚠️ 请根据您的资金手动调整：\n  • 订单大小（每边）\n  • 杠杆倍数\n\n"
                           "调整后请点击【应用策略到所有账户】"));
}

void StrategyPage::apply_preset_stable() {
  bps_target_var_->set(29.0);
  reorder_interval_var_->set(0);
  price_threshold_var_->set(10.0);
  close_cooldown_var_->set(5.0);
  reorder_delay_var_->set(30);
  volatility_threshold_var_->set(20.0);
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

void StrategyPage::open_strategy_lab() {
  std::optional<Json> settings;
  try {
    settings = global_settings();
  } catch (const std::invalid_argument& error) {
    mark_unreadable_fields(QString());
    show_warning(context_.root, QStringLiteral("提示"), QStringLiteral("策略设置无效：%1").arg(q(error.what())));
    return;
  }
  if (lab_dialog_) lab_dialog_->close();
  lab_dialog_ = StrategyLabDialog::open(context_, *settings, [this](const Json& row) { copy_lab_settings(row); });
}

void StrategyPage::copy_lab_settings(const Json& settings) {
  bps_target_var_->set(settings.at("bps_target").get<double>());
  price_threshold_var_->set(settings.at("price_adjust_threshold").get<double>());
  close_cooldown_var_->set(static_cast<double>(settings.at("position_close_cooldown").get<std::int64_t>()) / 60);
  context_.log(fmt::format("🧪 已将实验室结果填入策略页：BPS {} | 价格阈值 {} bps | 静默期 {} 分钟",
                           bps_target_var_->text().toStdString(), price_threshold_var_->text().toStdString(),
                           close_cooldown_var_->text().toStdString()));
  context_.log("💡 确认后请点击【应用策略到所有账户】");
}

}  // namespace campaign_desk::gui
