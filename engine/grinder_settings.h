#pragma once

// The strategy settings: the grinder's keyword set, the values it holds, and
// one table (kStrategySettings) that says for each setting everything the
// other layers need: its kind, the grinder's clamp, how the strategy tab
// offers it and how an account overrides it in the accounts file. The tab's
// rows, the file's override members, `accounts set`, `--settings`, the
// effective settings and the clamps are all read from the table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace campaign_desk {

// An order size as callers give it: decimal text or a number.
using OrderSizeValue = std::variant<std::string, double>;

// The settings keyword set of DualCampaignGrinder::update_settings: the one
// typed value that travels from the strategy tab (or a settings file) to the
// grinder. An absent keyword leaves that setting unchanged. Keywords are
// applied in the order of kStrategySettings.
struct GrinderSettings {
  std::optional<std::string> symbol;
  std::optional<OrderSizeValue> order_size;
  std::optional<std::int64_t> leverage;
  std::optional<double> bps_target;
  std::optional<std::int64_t> reorder_interval;
  std::optional<double> price_adjust_threshold;
  std::optional<std::int64_t> position_close_cooldown;
  std::optional<std::int64_t> reorder_delay;
  std::optional<double> volatility_threshold;
  std::optional<bool> post_only;  // quotes sent post-only ("alo") instead of "gtc"
  std::optional<double> max_daily_loss_usd;  // 0: no limit
  std::optional<double> max_cost_per_1000_points;  // 0: no limit
  std::optional<bool> requote_one_side;  // a drift replaces only the side that left the band, new before old
  std::optional<double> usd_per_1000_points;  // what 1,000 points (as shown) are worth to the user
  std::optional<double> fleet_max_daily_loss_usd;  // 0: no limit; judged over all accounts, not by the grinder
  std::optional<bool> restart_next_utc_day;  // an account a daily loss limit stopped starts again the next UTC day

  bool operator==(const GrinderSettings&) const = default;
};

// The settings a grinder holds, after conversion and clamps; the member
// initialisers are a new grinder's values (which differ from the strategy
// tab's defaults: every start hands the grinder the tab's values first).
struct GrinderSettingsValues {
  std::string symbol = "BTC-USD";
  std::string order_size = "0.005";
  int leverage = 10;
  double bps_target = 5.0;
  std::int64_t reorder_interval = 0;
  double price_adjust_threshold = 0.5;
  std::int64_t position_close_cooldown = 0;
  std::int64_t reorder_delay = 0;
  double volatility_threshold = 0;
  bool post_only = false;
  double max_daily_loss_usd = 0;  // the account stops once its ledger's cost of the UTC day reaches it
  // The account stops once the last 24 hours' cost per 1,000 points earned
  // in them reaches it (judged from 1,000 points on).
  double max_cost_per_1000_points = 0;
  bool requote_one_side = false;
  // Held only so that a grinder takes every tab key: quoting never reads it;
  // the net figures (window, headless run, lab ranking) value points with it.
  double usd_per_1000_points = 1;  // kDefaultUsdPer1000Points
  // Held for the window and the headless runner, which read them from the
  // running grinders; the grinder itself does not act on them.
  double fleet_max_daily_loss_usd = 0;  // every account stops once their costs of the UTC day reach it
  bool restart_next_utc_day = false;
};

// How a setting is given and held.
enum class SettingKind {
  text,            // text, stored unchanged (symbol)
  size_text,       // decimal text or number, stored as its shortest text (order size)
  whole_number,    // 64-bit signed; reals are cut toward zero
  decimal_number,  // a finite double
  flag,            // true or false (a sweep's 1 or 0)
};

// The members of one setting in GrinderSettings and GrinderSettingsValues.
template <typename Given, typename Held>
struct SettingMembers {
  std::optional<Given> GrinderSettings::*given;
  Held GrinderSettingsValues::*held;
};
using SettingMember =
    std::variant<SettingMembers<std::string, std::string>, SettingMembers<OrderSizeValue, std::string>,
                 SettingMembers<std::int64_t, int>, SettingMembers<std::int64_t, std::int64_t>,
                 SettingMembers<double, double>, SettingMembers<bool, bool>>;

// The grinder's clamp of a number (an order size is only capped above).
struct SettingClamp {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
};

enum class HintTone { normal, warning };

// How the strategy tab offers a setting: one row of spin box, suffix and hint.
struct TabOption {
  int row;                     // top to bottom
  const char* label;           // "目标 BPS（1-30 bps）："
  const char* variable_name;   // the option's object name, "bps_target_var"
  const char* suffix;          // " bps"
  const char* hint;            // beside the row
  HintTone hint_tone;
  double from;                 // in the tab's unit
  double to;
  double step;
  double default_value;        // what the tab shows at start, and the settings' default
  // Settings value = tab value × this: the quiet period is set in minutes in
  // the tab and held in seconds in the settings.
  double settings_per_unit;
  const char* settings_unit;   // of the settings value, for messages: "seconds", "bps", ...
};

// How an account overrides a setting: its accounts-file member and its texts.
struct AccountOverride {
  const char* name;             // "close_cooldown"; `accounts set --close-cooldown`
  const char* file_key;         // "strategy_close_cooldown"
  const char* dialog_label;     // the strategy dialog's caption, "平仓静默期 (分钟)"
  const char* summary_caption;  // in the strategy summary, "静默期"
  const char* summary_unit;     // after the number there, "分钟"
  const char* description;      // of the `accounts set` option, which takes the stored unit
};

struct StrategySetting {
  std::string_view key;  // the keyword of update_settings and the key of the global settings
  SettingKind kind;
  SettingMember members;
  SettingClamp clamp;
  std::optional<TabOption> tab;                      // absent: not offered by the tab (symbol)
  std::optional<AccountOverride> account_override;  // absent: no per-account override
  // Newer than settings blocks saved before it: absent there, it is off.
  bool optional_in_block = false;
};

// What 1,000 points (as shown) are worth, in USD, until the user says: the
// strategy tab's default and the lab's.
inline constexpr double kDefaultUsdPer1000Points = 1;

// Every setting, in the order update_settings applies them (the accounts
// file's override members follow the same order).
inline constexpr std::array<StrategySetting, 16> kStrategySettings = {{
    {"symbol", SettingKind::text,
     SettingMembers<std::string, std::string>{&GrinderSettings::symbol, &GrinderSettingsValues::symbol},
     {}, std::nullopt, std::nullopt},
    {"order_size", SettingKind::size_text,
     SettingMembers<OrderSizeValue, std::string>{&GrinderSettings::order_size, &GrinderSettingsValues::order_size},
     {.high = 2.0},
     TabOption{1, "订单大小（每边）：", "order_size_var", " BTC", "⚠️ Uptime 上限 2 BTC", HintTone::warning, 0.001, 2.0,
               0.001, 0.005, 1, "BTC"},
     AccountOverride{"order_size", "strategy_order_size", "订单大小 (BTC)", "订单大小", "",
                     "order size per side in BTC (text, as the window stores it)"}},
    {"leverage", SettingKind::whole_number,
     SettingMembers<std::int64_t, int>{&GrinderSettings::leverage, &GrinderSettingsValues::leverage}, {1, 100},
     TabOption{2, "杠杆倍数：", "leverage_var", " x", "💡 影响保证金需求，非账户设置", HintTone::normal, 1, 100, 5, 10,
               1, "x"},
     AccountOverride{"leverage", "strategy_leverage", "杠杆倍数", "杠杆", "x", "leverage (whole number)"}},
    {"bps_target", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::bps_target, &GrinderSettingsValues::bps_target}, {1.0, 100.0},
     TabOption{0, "目标 BPS（1-30 bps）：", "bps_target_var", " bps", "💡 推荐 7-8 bps 以在价格波动时保持 ≤10 bps",
               HintTone::normal, 1, 30, 0.5, 5.0, 1, "bps"},
     AccountOverride{"bps_target", "strategy_bps_target", "目标 BPS", "BPS", "",
                     "quote distance from the mark price, in basis points"}},
    {"reorder_interval", SettingKind::whole_number,
     SettingMembers<std::int64_t, std::int64_t>{&GrinderSettings::reorder_interval,
                                                &GrinderSettingsValues::reorder_interval},
     {.low = 10},
     TabOption{3, "重新定价间隔：", "reorder_interval_var", " 秒", "💡 0=仅价格触发调整，>0=定期重挂", HintTone::normal, 0,
               60, 10, 0, 1, "seconds"},
     std::nullopt},
    {"price_adjust_threshold", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::price_adjust_threshold,
                                    &GrinderSettingsValues::price_adjust_threshold},
     {},
     TabOption{4, "价格调整阈值：", "price_threshold_var", " bps", "💡 超过阈值时重新挂单（推荐0.5-1.0）",
               HintTone::normal, 0.1, 20.0, 0.1, 1.0, 1, "bps"},
     AccountOverride{"price_threshold", "strategy_price_threshold", "价格阈值 (bps)", "阈值", "",
                     "price drift that triggers a re-quote, in basis points"}},
    {"position_close_cooldown", SettingKind::whole_number,
     SettingMembers<std::int64_t, std::int64_t>{&GrinderSettings::position_close_cooldown,
                                                &GrinderSettingsValues::position_close_cooldown},
     {.low = 0},
     TabOption{5, "平仓后静默期：", "close_cooldown_var", " 分钟", "🛡️ 平仓后等待时间（0=不启用）", HintTone::normal, 0, 30,
               1, 5, 60, "seconds"},
     AccountOverride{"close_cooldown", "strategy_close_cooldown", "平仓静默期 (分钟)", "静默期", "分钟",
                     "quiet period after a position is closed, in whole seconds"}},
    {"reorder_delay", SettingKind::whole_number,
     SettingMembers<std::int64_t, std::int64_t>{&GrinderSettings::reorder_delay, &GrinderSettingsValues::reorder_delay},
     {.low = 0},
     TabOption{6, "重挂延迟：", "reorder_delay_var", " 秒", "⏳ 价格波动后等待时间（0=不启用）", HintTone::normal, 0, 60, 5,
               30, 1, "seconds"},
     AccountOverride{"reorder_delay", "strategy_reorder_delay", "重挂延迟 (秒)", "重挂延迟", "秒",
                     "wait before re-quoting after a large move, in whole seconds"}},
    {"volatility_threshold", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::volatility_threshold,
                                    &GrinderSettingsValues::volatility_threshold},
     {.low = 0},
     TabOption{7, "波动阈值：", "volatility_threshold_var", " bps", "📊 超过此值才延迟重挂（推荐4.0-6.0）",
               HintTone::normal, 0.5, 30.0, 0.5, 6.0, 1, "bps"},
     AccountOverride{"volatility_threshold", "strategy_volatility_threshold", "波动阈值 (bps)", "波动阈值", "bps",
                     "price move that counts as large, in basis points"}},
    {"post_only", SettingKind::flag,
     SettingMembers<bool, bool>{&GrinderSettings::post_only, &GrinderSettingsValues::post_only}, {},
     TabOption{8, "只挂单（post-only）：", "post_only_var", "", "💡 1=会立即成交的报价被交易所拒绝（alo），不吃单；0=普通限价单",
               HintTone::normal, 0, 1, 1, 0, 1, "(0 or 1)"},
     std::nullopt, true},
    {"max_daily_loss_usd", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::max_daily_loss_usd, &GrinderSettingsValues::max_daily_loss_usd},
     {.low = 0},
     TabOption{9, "每日亏损上限：", "max_daily_loss_var", " USD", "⛔ 当日（UTC）手续费和平仓亏损达到此值时停止该账户（0=不启用）",
               HintTone::normal, 0, 10000, 1, 0, 1, "USD"},
     std::nullopt, true},
    {"max_cost_per_1000_points", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::max_cost_per_1000_points,
                                    &GrinderSettingsValues::max_cost_per_1000_points},
     {.low = 0},
     TabOption{10, "每千分成本上限：", "max_cost_per_1000_points_var", " USD",
               "⛔ 最近 24 小时每 1000 积分的成本超过此值时停止该账户（0=不启用；至少积分 1000 后才判断）",
               HintTone::normal, 0, 1000, 0.1, 0, 1, "USD"},
     std::nullopt, true},
    {"requote_one_side", SettingKind::flag,
     SettingMembers<bool, bool>{&GrinderSettings::requote_one_side, &GrinderSettingsValues::requote_one_side}, {},
     TabOption{11, "单边重挂：", "requote_one_side_var", "", "💡 1=只重挂偏离区间的一侧，先挂新单再撤旧单；0=双边一起重挂",
               HintTone::normal, 0, 1, 1, 0, 1, "(0 or 1)"},
     std::nullopt, true},
    // Not below a cent: the lab weighs the cost in points by dividing by it.
    {"usd_per_1000_points", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::usd_per_1000_points, &GrinderSettingsValues::usd_per_1000_points},
     {.low = 0.01},
     TabOption{12, "每千积分价值：", "usd_per_1000_points_var", " USD",
               "💰 每 1000 积分对您值多少美元：用于净收益和实验室排序（不影响挂单）", HintTone::normal, 0.01, 1000, 0.01,
               kDefaultUsdPer1000Points, 1, "USD"},
     std::nullopt, true},
    {"fleet_max_daily_loss_usd", SettingKind::decimal_number,
     SettingMembers<double, double>{&GrinderSettings::fleet_max_daily_loss_usd,
                                    &GrinderSettingsValues::fleet_max_daily_loss_usd},
     {.low = 0},
     TabOption{13, "全部账户每日亏损上限：", "fleet_max_daily_loss_var", " USD",
               "⛔ 当日（UTC）全部账户手续费和平仓亏损之和达到此值时停止所有账户（0=不启用）", HintTone::normal, 0, 100000,
               1, 0, 1, "USD"},
     std::nullopt, true},
    {"restart_next_utc_day", SettingKind::flag,
     SettingMembers<bool, bool>{&GrinderSettings::restart_next_utc_day, &GrinderSettingsValues::restart_next_utc_day},
     {},
     TabOption{14, "次日自动重启：", "restart_next_utc_day_var", "",
               "💡 1=因每日亏损上限停止的账户在下一个 UTC 日自动重新启动；0=需手动启动", HintTone::normal, 0, 1, 1, 0, 1,
               "(0 or 1)"},
     std::nullopt, true},
}};

// What 1,000 points are worth by the settings; the default when they do not
// say (a settings block saved before the setting existed).
inline double usd_per_1000_points_of(const GrinderSettings& settings) {
  return settings.usd_per_1000_points.value_or(kDefaultUsdPer1000Points);
}

// The setting of a key; null for any other.
constexpr const StrategySetting* strategy_setting(std::string_view key) {
  for (const auto& setting : kStrategySettings)
    if (setting.key == key) return &setting;
  return nullptr;
}

namespace settings_detail {
template <typename Has>
constexpr std::size_t count_settings(Has has) {
  std::size_t count = 0;
  for (const auto& setting : kStrategySettings)
    if (has(setting)) ++count;
  return count;
}
}  // namespace settings_detail

// The settings the strategy tab offers, in its row order (the global
// settings hold these keys, in this order).
inline constexpr std::size_t kTabOptionCount =
    settings_detail::count_settings([](const StrategySetting& setting) { return setting.tab.has_value(); });
inline constexpr std::array<const StrategySetting*, kTabOptionCount> kTabSettings = [] {
  std::array<const StrategySetting*, kTabOptionCount> rows{};
  for (const auto& setting : kStrategySettings)
    if (setting.tab) rows.at(static_cast<std::size_t>(setting.tab->row)) = &setting;
  return rows;
}();

// The settings an account may override, in the table's order.
inline constexpr std::size_t kOverrideCount =
    settings_detail::count_settings([](const StrategySetting& setting) { return setting.account_override.has_value(); });
inline constexpr std::array<const StrategySetting*, kOverrideCount> kOverrideSettings = [] {
  std::array<const StrategySetting*, kOverrideCount> rows{};
  std::size_t next = 0;
  for (const auto& setting : kStrategySettings)
    if (setting.account_override) rows.at(next++) = &setting;
  return rows;
}();

// Keyword names, in the order they are applied.
inline constexpr std::array<std::string_view, kStrategySettings.size()> kSettingsKeywords = [] {
  std::array<std::string_view, kStrategySettings.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kStrategySettings[i].key;
  return keys;
}();

// The stored text of an order size: parsed as a real, capped at 2.0, written
// as the shortest decimal ("0.0050" -> "0.005", "1" -> "1.0", "3" -> "2.0").
// Throws std::invalid_argument when the text is not a number.
std::string order_size_text(const OrderSizeValue& value);

// Lays every keyword `settings` holds over `values`, converted and clamped,
// in the table's order. Throws std::invalid_argument at a value that does not
// convert; `values` then holds the keywords before it.
void apply_settings(const GrinderSettings& settings, GrinderSettingsValues& values);

// Throws std::invalid_argument naming the first key of `keywords` that is not
// a settings keyword (or when `keywords` is no object).
void check_settings_keywords(const Json& keywords);

// One keyword of a JSON keyword set as a settings set holding only it; null
// gives an empty set. Throws std::invalid_argument when the value has the
// wrong kind (a text where a number belongs, ...). The order size is only
// checked for its kind here; its text is parsed when it is applied.
GrinderSettings settings_keyword(std::string_view key, const Json& value);

// A JSON keyword set as a settings set, keyword by keyword as
// settings_keyword takes them. Throws std::invalid_argument as
// check_settings_keywords and settings_keyword do.
GrinderSettings settings_from_json(const Json& keywords);

// The JSON form of a settings set: the tab's keys first, in its row order,
// then the others it holds; absent keywords are left out.
Json settings_json(const GrinderSettings& settings);

// Whether `settings` holds a keyword, and its value as a number (an order
// size's text read as a decimal); nothing for text or what does not read.
bool holds_setting(const GrinderSettings& settings, const StrategySetting& setting);
std::optional<double> setting_number(const GrinderSettings& settings, const StrategySetting& setting);

// The global settings of the tab's values (one per tab row, in the tab's
// unit): order size as text with 4 decimals, the others × settings_per_unit,
// whole numbers cut toward zero. Throws std::invalid_argument, as for an
// option that is not a number, when a whole number falls outside the 64-bit
// signed range (1e19, inf, nan).
using TabValues = std::array<double, kTabOptionCount>;
GrinderSettings settings_from_tab_values(const TabValues& values);
// The tab's defaults, and the global settings they give.
TabValues default_tab_values();
GrinderSettings default_global_settings();

}  // namespace campaign_desk
