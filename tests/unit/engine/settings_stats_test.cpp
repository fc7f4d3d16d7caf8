/*
 * Covers how settings enter the grinder and how they and the run's state come out in the
 * statistics record. An update arrives as JSON keywords or as a typed set; its values are
 * converted, clamped and applied one by one in the table's order, and settings() returns a copy of
 * the result. A failing value throws and keeps what was applied before it, while an unknown
 * keyword is rejected before anything is applied. The table tests check the keyword form, its key
 * order and the tab defaults, and the last group reads the record from get_stats().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <thread>

#include "tests/unit/engine/grinder_fixture.h"

namespace campaign_desk::testing {
namespace {

using SettingsTest = GrinderTest;

TEST_F(SettingsTest, NewGrinderHasTheDefaultSettings) {
  const GrinderSettingsValues s = grinder->settings();
  EXPECT_EQ(s.symbol, "BTC-USD");
  EXPECT_EQ(s.order_size, "0.005");
  EXPECT_EQ(s.leverage, 10);
  EXPECT_EQ(s.bps_target, 5.0);
  // The default of 0 lies below the minimum of 10 that an update enforces, so the defaults don't
  // pass through the clamping.
  EXPECT_EQ(s.reorder_interval, 0);
  EXPECT_EQ(s.price_adjust_threshold, 0.5);
  EXPECT_EQ(s.position_close_cooldown, 0);
  EXPECT_EQ(s.reorder_delay, 0);
  EXPECT_EQ(s.volatility_threshold, 0);
}

TEST_F(SettingsTest, ClampsEachKeyword) {
  struct Case {
    const char* key;
    Json given;
    Json stored;
  };
  // Leverage and bps_target are held between 1 and 100, reorder_interval is at least 10, and the
  // cooldown, delay and volatility values are at least 0. price_adjust_threshold is not clamped:
  // -1 and 1000 are kept as given.
  const Case cases[] = {
      {"leverage", 0, 1},
      {"leverage", 150, 100},
      {"leverage", 20, 20},
      {"leverage", 12.7, 12},  // whole-number settings cut reals toward zero
      {"bps_target", 0.5, 1.0},
      {"bps_target", 250, 100.0},
      {"bps_target", 7.5, 7.5},
      {"reorder_interval", 0, 10},
      {"reorder_interval", 30, 30},
      {"price_adjust_threshold", -1, -1.0},
      {"price_adjust_threshold", 1000, 1000.0},
      {"position_close_cooldown", -5, 0},
      {"position_close_cooldown", 300, 300},
      {"reorder_delay", -1, 0},
      {"reorder_delay", 120, 120},
      {"volatility_threshold", -3, 0.0},
      {"volatility_threshold", 20, 20.0},
  };
  for (const auto& c : cases) {
    // The updates pile up on one grinder, which does no harm because each case reads back only its
    // own key.
    grinder->update_settings(Json{{c.key, c.given}});
    const GrinderSettingsValues s = grinder->settings();
    const Json stored = {{"leverage", s.leverage},
                         {"bps_target", s.bps_target},
                         {"reorder_interval", s.reorder_interval},
                         {"price_adjust_threshold", s.price_adjust_threshold},
                         {"position_close_cooldown", s.position_close_cooldown},
                         {"reorder_delay", s.reorder_delay},
                         {"volatility_threshold", s.volatility_threshold}};
    // JSON numbers compare by value, so a whole 20 and a real 20.0 would pass as equal here.
    EXPECT_EQ(stored.at(c.key), c.stored) << c.key << " given " << c.given.dump();
  }
}

TEST_F(SettingsTest, OrderSizeIsCappedAndKeptAsShortestText) {
  // Sizes above 2 are cut to 2.0, but there is no lower limit: -0.5 is kept. Text and number
  // inputs end in the same shortest form, where a whole value gains \".0\" and 0.00005 becomes
  // 5e-05.
  const std::pair<Json, std::string> cases[] = {
      {"0.0050", "0.005"}, {"1", "1.0"},       {"3", "2.0"},   {"0.00005", "5e-05"}, {" 0.01 ", "0.01"},
      {0.005, "0.005"},    {2, "2.0"},         {2.5, "2.0"},   {"-0.5", "-0.5"},     {"1e-3", "0.001"},
  };
  for (const auto& [given, stored] : cases) {
    grinder->update_settings(Json{{"order_size", given}});
    EXPECT_EQ(grinder->settings().order_size, stored) << given.dump();
  }
  // The typed set takes a text size through the same conversion as the JSON form.
  GrinderSettings typed;
  typed.order_size = std::string("0.0100");
  grinder->update_settings(typed);
  EXPECT_EQ(grinder->settings().order_size, "0.01");
}

TEST_F(SettingsTest, FailingKeywordLeavesTheEarlierOnesApplied) {
  // The table order is symbol, order_size, leverage. The symbol is already stored when \"abc\"
  // throws, and leverage is never reached; nothing is rolled back.
  EXPECT_THROW(grinder->update_settings(Json{{"symbol", "ETH-USD"}, {"order_size", "abc"}, {"leverage", 20}}),
               std::invalid_argument);
  GrinderSettingsValues s = grinder->settings();
  EXPECT_EQ(s.symbol, "ETH-USD");
  EXPECT_EQ(s.order_size, "0.005");
  EXPECT_EQ(s.leverage, 10);

  // The same through the typed keyword set.
  GrinderSettings typed;
  typed.symbol = "SOL-USD";
  typed.order_size = std::string("abc");
  typed.leverage = 20;
  EXPECT_THROW(grinder->update_settings(typed), std::invalid_argument);
  s = grinder->settings();
  EXPECT_EQ(s.symbol, "SOL-USD");
  EXPECT_EQ(s.leverage, 10);

  // A text where a number belongs fails at its own keyword.
  EXPECT_THROW(grinder->update_settings(Json{{"bps_target", 8.0}, {"reorder_delay", "soon"}, {"volatility_threshold", 9}}),
               std::invalid_argument);
  s = grinder->settings();
  // The value before the bad one is kept at 8, and the one after it stays at its default.
  EXPECT_EQ(s.bps_target, 8.0);
  EXPECT_EQ(s.reorder_delay, 0);
  EXPECT_EQ(s.volatility_threshold, 0);
}

TEST_F(SettingsTest, ValuesBeyondTheirTypeDoNotConvert) {
  // A whole number past the 64-bit signed range would wrap (to -1) or
  // saturate unseen; a non-finite order size would be sent as "nan".
  const std::pair<const char*, Json> cases[] = {
      {"leverage", Json(18446744073709551615ULL)},       {"reorder_delay", Json(9223372036854775808ULL)},
      {"position_close_cooldown", Json(1e19)},            {"reorder_interval", Json(-1e19)},
      {"order_size", Json("nan")},                        {"order_size", Json("inf")},
      {"order_size", Json("Infinity")},                   {"order_size", Json("1e999")},
  };
  for (const auto& [key, given] : cases) {
    EXPECT_THROW(grinder->update_settings(Json{{key, given}}), std::invalid_argument) << key << " " << given.dump();
  }
  // All these throws must leave the defaults in place, not a clamped or half-converted value.
  const GrinderSettingsValues s = grinder->settings();
  EXPECT_EQ(s.leverage, 10);
  EXPECT_EQ(s.reorder_delay, 0);
  EXPECT_EQ(s.order_size, "0.005");
  // The edges of the range still convert, then clamp.
  grinder->update_settings(Json{{"reorder_delay", Json(9223372036854775807LL)}, {"leverage", Json(-9223372036854775807LL - 1)}});
  // reorder_delay has no upper limit, so the largest value is kept whole; the smallest one given
  // for leverage is raised to 1.
  EXPECT_EQ(grinder->settings().reorder_delay, 9223372036854775807LL);
  EXPECT_EQ(grinder->settings().leverage, 1);
  GrinderSettings typed;
  // A size given as a number has to pass the same finite check as one given as text.
  typed.order_size = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(grinder->update_settings(typed), std::invalid_argument);
}

TEST_F(SettingsTest, KeywordsApplyInTableOrderWhateverTheMapOrder) {
  // order_size comes before leverage in the table, so leverage stays.
  EXPECT_THROW(grinder->update_settings(Json{{"leverage", 20}, {"order_size", "x"}}), std::invalid_argument);
  EXPECT_EQ(grinder->settings().leverage, 10);
}

TEST_F(SettingsTest, UnknownKeywordOrNullValues) {
  // Keywords are checked before any is applied: the valid leverage of 20 is dropped along with the
  // unknown key.
  EXPECT_THROW(grinder->update_settings(Json{{"leverage", 20}, {"strategy_leverage", 5}}), std::invalid_argument);
  EXPECT_EQ(grinder->settings().leverage, 10);  // rejected before anything is applied

  // Null means that the keyword was not given: the setting keeps its value and the other keywords
  // still apply.
  grinder->update_settings(Json{{"leverage", nullptr}, {"order_size", nullptr}, {"bps_target", 6}});
  EXPECT_EQ(grinder->settings().leverage, 10);
  EXPECT_EQ(grinder->settings().order_size, "0.005");
  EXPECT_EQ(grinder->settings().bps_target, 6.0);
}

TEST_F(SettingsTest, UpdateWritesNoLogLine) {
  // Both values are valid and do change the settings, yet neither the diagnostic nor the user log
  // gets a line.
  grinder->update_settings(Json{{"leverage", 5}, {"bps_target", 3}});
  EXPECT_TRUE(diag_lines().empty());
  EXPECT_TRUE(user_lines().empty());
}

// The worker, the placement threads and the window read the settings while
// an apply writes them: a reader gets one update whole, never a mix.
TEST_F(SettingsTest, AReaderSeesEachUpdateWhole) {
  // All four fields are made from one number, such as 7 giving \"0.007\", 7, 7.0 and 7, so a copy
  // that mixes two updates shows as fields that disagree.
  const auto update = [](int n) {
    GrinderSettings settings;
    settings.order_size = fmt::format("0.00{}", n);
    settings.leverage = n;
    settings.bps_target = n;
    settings.reorder_delay = n;
    return settings;
  };
  // Set before the writer starts: the defaults, with leverage 10 and bps_target 5, don't fit the
  // pattern and an early read would count as mixed.
  grinder->update_settings(update(3));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 2000; ++round) grinder->update_settings(update(round % 2 == 0 ? 7 : 9));
    done = true;
  });
  int mixed = 0;
  while (!done) {
    // One call per round, because the promise is about a single copy; two calls could rightly see
    // two different updates.
    const GrinderSettingsValues s = grinder->settings();
    const int n = s.leverage;
    if (s.bps_target != n || s.reorder_delay != n || s.order_size != fmt::format("0.00{}", n)) ++mixed;
  }
  // The writer uses the grinder and the locals above, so it must have ended before the test leaves
  // this scope.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

TEST(SettingsTable, TheKeywordFormReadsBackAsTheTypedSettings) {
  GrinderSettings settings = default_global_settings();
  settings.symbol = "ETH-USD";
  // Writing the settings as keywords and reading them back must lose nothing, including the
  // changed symbol.
  EXPECT_EQ(settings_from_json(settings_json(settings)), settings);
  // The tab's keys lead, in its row order; the others follow.
  std::vector<std::string> keys;
  // Kept in a variable because items() refers to the object: on a temporary, the loop would walk
  // over a value already destroyed.
  const Json json = settings_json(settings);
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"bps_target", "order_size", "leverage", "reorder_interval",
                                            "price_adjust_threshold", "position_close_cooldown", "reorder_delay",
                                            "volatility_threshold", "post_only", "max_daily_loss_usd",
                                            "max_cost_per_1000_points", "requote_one_side", "usd_per_1000_points",
                                            "fleet_max_daily_loss_usd", "restart_next_utc_day", "symbol"}));
}

TEST(SettingsTable, EveryTabDefaultLiesInItsRange) {
  for (const StrategySetting* setting : kTabSettings) {
    // Read without a check, so each entry of kTabSettings must carry its tab option.
    const TabOption& tab = *setting->tab;
    EXPECT_LE(tab.from, tab.default_value) << setting->key;
    EXPECT_LE(tab.default_value, tab.to) << setting->key;
  }
}

using StatsTest = GrinderTest;

TEST_F(StatsTest, NewGrinderStatistics) {
  const Json stats = grinder->get_stats().to_json();
  // The texts are compared below, so the number form counts too: 0 and 0.0 differ in a dump,
  // though they are equal as JSON values.
  const Json expected = {{"account", "acct"},
                         {"total_cycles", 0},
                         {"uptime_minutes", 0.0},
                         {"uptime_percentage", 0.0},
                         {"bid_active", false},
                         {"ask_active", false},
                         {"maker_hours", 0.0},
                         {"maker_points", 0},
                         {"maker_points_formatted", "0.00分"},
                         {"current_mark_price", 0.0},
                         {"running", false},
                         {"target_bps", 5.0},
                         {"order_size", "0.005"}};
  EXPECT_EQ(stats.dump(), expected.dump());  // same entries in the same order
}

TEST_F(StatsTest, MakerPointsKeepTheFormReceived) {
  struct Case {
    Json received;
    std::string formatted;
  };
  const Case cases[] = {
      {Json(2743501), "2.74分"},
      {Json("2743501"), "2.74分"},
      {Json(2743501.0), "2743501.0"},  // formatted from its text form, which is no whole number
  };
  for (const auto& c : cases) {
    // A new grinder for each case, so a fetch can't be answered by points kept from the case
    // before.
    auto fresh = std::make_unique<DualCampaignGrinder>(exchange, "acct", clock);
    exchange->script("get_maker_points", reply({{"maker_point", c.received}}));
    ASSERT_TRUE(fresh->fetch_maker_points());
    const GrinderStats stats = fresh->get_stats();
    EXPECT_EQ(stats.maker_points, c.received);
    // Needed beside the value check, because a whole 2743501 and a real 2743501.0 compare as equal
    // JSON.
    EXPECT_EQ(stats.maker_points.type(), c.received.type());
    EXPECT_EQ(stats.maker_points_formatted, c.formatted) << c.received.dump();
  }
}

TEST_F(StatsTest, SettingsShowInTheRecord) {
  grinder->update_settings(Json{{"bps_target", 7.5}, {"order_size", "0.0100"}});
  const GrinderStats stats = grinder->get_stats();
  EXPECT_EQ(stats.target_bps, 7.5);
  // The record shows the size as stored after the update, not as it was typed.
  EXPECT_EQ(stats.order_size, "0.01");
}

}  // namespace
}  // namespace campaign_desk::testing
