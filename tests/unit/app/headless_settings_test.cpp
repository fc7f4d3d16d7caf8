// The global settings of a headless run: the accounts file's settings block
// or the strategy tab's defaults, with a settings file laid over them.
#include <gtest/gtest.h>

#include <fstream>

#include "app/headless_settings.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::app {
namespace {

Json full_block() {
  return Json::parse(R"({"bps_target": 8.0, "order_size": "0.0100", "leverage": 5, "reorder_interval": 0,
                         "price_adjust_threshold": 2.0, "position_close_cooldown": 60, "reorder_delay": 10,
                         "volatility_threshold": 4.0, "note": "kept by the file, not a setting"})");
}

TEST(HeadlessGlobalSettings, TakesTheBlockWhenItHoldsTheEightKeysElseTheTabDefaults) {
  const Json from_block = headless_global_settings(full_block(), std::nullopt);
  EXPECT_EQ(from_block.dump(),
            R"({"bps_target":8.0,"order_size":"0.0100","leverage":5,"reorder_interval":0,"price_adjust_threshold":2.0,)"
            R"("position_close_cooldown":60,"reorder_delay":10,"volatility_threshold":4.0})");

  Json partial = full_block();
  partial.erase("reorder_delay");
  for (const Json& block : {Json::object(), partial, Json::array()}) {
    const Json defaults = headless_global_settings(block, std::nullopt);
    EXPECT_EQ(defaults["order_size"], "0.0050") << block.dump();
    EXPECT_EQ(defaults["bps_target"], 5.0);
    EXPECT_EQ(defaults["leverage"], 10);
    EXPECT_EQ(defaults["position_close_cooldown"], 300);
    EXPECT_EQ(defaults["reorder_delay"], 30);
    EXPECT_EQ(defaults["usd_per_1000_points"], 1.0);
  }
}

TEST(HeadlessGlobalSettings, LaysTheSettingsFileOverInPlace) {
  const Json settings =
      headless_global_settings(full_block(), Json::parse(R"({"order_size": "0.003", "leverage": 7})"));
  EXPECT_EQ(settings["order_size"], "0.003");
  EXPECT_EQ(settings["leverage"], 7);
  EXPECT_EQ(settings["bps_target"], 8.0);
  EXPECT_EQ(settings.begin().key(), "bps_target");  // the order of the keys stays
}

TEST(HeadlessGlobalSettings, RefusesUnknownKeysAndValuesTheGrinderCannotTake) {
  const struct {
    const char* overrides;
    const char* named;
  } cases[] = {
      {R"({"symbol": "ETH-USD"})", "symbol"},
      {R"({"bps": 3})", "bps"},
      {R"({"leverage": "ten"})", "leverage"},
      {R"({"order_size": "abc"})", "order_size"},
      {R"({"bps_target": null})", "bps_target"},
      {R"([1, 2])", "object"},
  };
  for (const auto& c : cases) {
    try {
      headless_global_settings(Json::object(), Json::parse(c.overrides));
      ADD_FAILURE() << c.overrides << " was taken";
    } catch (const SettingsError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}

TEST(HeadlessGlobalSettings, RefusesValuesOutsideTheStrategyTabsRanges) {
  // Each would be clamped or sent quietly otherwise: 1e12 leverage runs as
  // 100x, a negative size is sent, a distance of 0 opens a position.
  const struct {
    const char* key;
    Json value;
  } cases[] = {
      {"leverage", 1e12},           {"leverage", 0},
      {"leverage", 101},            {"order_size", "-0.01"},
      {"order_size", "0"},          {"order_size", 0.0},
      {"order_size", "1e300"},      {"order_size", 2.5},
      {"bps_target", -5},           {"bps_target", 0},
      {"bps_target", 30.5},         {"reorder_interval", -10},
      {"reorder_interval", 61},     {"price_adjust_threshold", 0},
      {"price_adjust_threshold", 25}, {"position_close_cooldown", -60},
      {"position_close_cooldown", 1801}, {"reorder_delay", -1},
      {"reorder_delay", 3600},      {"volatility_threshold", 0.4},
      {"volatility_threshold", 31}, {"leverage", Json(18446744073709551615ULL)},
      {"bps_target", "7"},          {"order_size", "nan"},
      {"usd_per_1000_points", 0},   {"usd_per_1000_points", 1000.5},
      {"usd_per_1000_points", "1"},
  };
  for (const auto& c : cases) {
    for (const bool from_file : {true, false}) {
      Json block = full_block();
      std::optional<Json> overrides;
      if (from_file) {
        overrides = Json{{c.key, c.value}};
      } else {
        block[c.key] = c.value;
      }
      try {
        headless_global_settings(block, overrides);
        ADD_FAILURE() << c.key << " " << c.value.dump() << " was taken";
      } catch (const SettingsError& error) {
        EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
      }
    }
  }
  // The edges of every range are taken; whole-number settings cut reals first.
  const Json edges = headless_global_settings(
      full_block(), Json::parse(R"({"bps_target": 30, "order_size": "0.001", "leverage": 100.9, "reorder_interval": 60,
                                   "price_adjust_threshold": 0.1, "position_close_cooldown": 1800, "reorder_delay": 0,
                                   "volatility_threshold": 0.5, "usd_per_1000_points": 0.01})"));
  EXPECT_EQ(edges["leverage"], 100.9);  // handed on as given; the grinder cuts it to 100
}

TEST(HeadlessGlobalSettings, ChecksTheFileBlockToo) {
  Json block = full_block();
  block["order_size"] = "lots";
  EXPECT_THROW(headless_global_settings(block, std::nullopt), SettingsError);
}

TEST(ReadSettingsFile, WantsAJsonObject) {
  testing::TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name) << text;
    return dir.path() + "/" + name;
  };
  EXPECT_EQ(read_settings_file(write("good.json", R"({"leverage": 3})"))["leverage"], 3);
  EXPECT_THROW(read_settings_file(write("list.json", "[]")), SettingsError);
  EXPECT_THROW(read_settings_file(write("broken.json", "{leverage")), SettingsError);
  EXPECT_THROW(read_settings_file(dir.path() + "/missing.json"), SettingsError);
  // A number beyond a double and nesting that would exhaust the stack are
  // refusals like any other, not crashes or raw exceptions.
  EXPECT_THROW(read_settings_file(write("huge.json", R"({"leverage": 1e999})")), SettingsError);
  EXPECT_THROW(read_settings_file(write("deep.json", R"({"leverage": )" + std::string(70000, '[') + "}")),
               SettingsError);
  try {
    read_settings_file(write("broken2.json", "{\n  \"leverage\": 5,\n  \"bps_target\": 7.\n}"));
    ADD_FAILURE();
  } catch (const SettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("line 3, column 19, in bps_target"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace campaign_desk::app
