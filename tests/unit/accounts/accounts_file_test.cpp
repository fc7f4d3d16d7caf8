// The accounts file: the shapes it is read in, the conversions of its values,
// the written form, and the store's add and remove rules.
#include <gtest/gtest.h>

#include <regex>

#include "accounts/account_info.h"
#include "accounts/key_vault.h"
#include "common/console_output.h"
#include "tests/support/log_capture.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";

struct ShapeCase {
  const char* name;
  const char* content;
  std::size_t accounts;
  const char* printed;  // the start of the one line printed, or "" for none
};

class ReadingShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ReadingShapes, LoadsOrFailsWhole) {
  const ShapeCase& shape = GetParam();
  StoreFolder folder;
  write_bytes(folder.file, shape.content);
  ScopedPrintCapture printed;
  const auto manager = folder.open();
  EXPECT_EQ(manager->get_all_accounts().size(), shape.accounts);
  const std::string text = printed.text();
  if (std::string(shape.printed).empty()) {
    EXPECT_EQ(text, "");
  } else {
    EXPECT_EQ(text.rfind(shape.printed, 0), 0u) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReadingShapes,
    ::testing::Values(
        ShapeCase{"object", R"({"global_settings": {"a": 1}, "accounts": [{"name": "a", "wallet_address": "w1", "private_key": "k"}]})", 1, ""},
        ShapeCase{"object_without_settings", R"({"accounts": [{"name": "a"}, {"name": "b"}], "extra": 5})", 2, ""},
        ShapeCase{"bare_array", R"([{"name": "a", "wallet_address": "w1"}])", 1, ""},
        ShapeCase{"empty_array", "[]", 0, ""},
        ShapeCase{"settings_without_accounts", R"({"global_settings": {}})", 0, "⚠️ 无法识别的文件格式，使用空配置"},
        ShapeCase{"string", R"("accounts")", 0, "⚠️ 无法识别的文件格式，使用空配置"},
        ShapeCase{"number", "42", 0, "⚠️ 无法识别的文件格式，使用空配置"},
        ShapeCase{"true", "true", 0, "⚠️ 无法识别的文件格式，使用空配置"},
        ShapeCase{"null", "null", 0, "⚠️ 无法识别的文件格式，使用空配置"},
        ShapeCase{"not_json", "{accounts: [", 0, "加载账户失败："},
        ShapeCase{"not_utf8", "[{\"name\": \"\xff\xfe\"}]", 0, "加载账户失败："},
        ShapeCase{"element_not_object", R"([{"name": "a"}, 7])", 0, "加载账户失败："},
        ShapeCase{"unknown_member", R"([{"name": "a"}, {"name": "b", "nickname": "c"}])", 0, "加载账户失败："},
        ShapeCase{"whole_number_with_point", R"([{"name": "a", "strategy_leverage": "5.0"}])", 0, "加载账户失败："},
        ShapeCase{"decimal_not_a_number", R"([{"name": "a", "strategy_bps_target": "abc"}])", 0, "加载账户失败："},
        ShapeCase{"text_field_holding_a_list", R"([{"name": ["a"]}])", 0, "加载账户失败："},
        ShapeCase{"accounts_not_a_list", R"({"accounts": 5})", 0, "加载账户失败："}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadingShapes, NoFileIsAnEmptyStoreWithoutAMessage) {
  StoreFolder folder;
  ScopedPrintCapture printed;
  const auto manager = folder.open();
  EXPECT_TRUE(manager->get_all_accounts().empty());
  EXPECT_EQ(manager->get_global_settings(), Json::object());
  EXPECT_EQ(printed.text(), "");
  EXPECT_FALSE(std::filesystem::exists(folder.file));
}

TEST(FromDict, MissingMembersTakeTheirDefaults) {
  const AccountInfo account =
      AccountInfo::from_dict(Json{{"name", "a"}, {"wallet_address", "w"}, {"private_key", "k"}});
  EXPECT_EQ(account.chain, "bsc");
  EXPECT_FALSE(account.is_active);
  EXPECT_EQ(account.proxy, "");
  EXPECT_EQ(account.to_dict()["strategy_order_size"], nullptr);
  EXPECT_FALSE(account.strategy_leverage || account.strategy_bps_target || account.strategy_price_threshold ||
               account.strategy_close_cooldown || account.strategy_reorder_delay ||
               account.strategy_volatility_threshold);
}

TEST(FromDict, ConvertsEachKindOfValue) {
  struct Case {
    Json value;
    std::optional<std::int64_t> whole;
    std::optional<double> decimal;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {Json("5"), 5, 5.0, "5"},
      {Json(" 12 "), 12, 12.0, " 12 "},
      {Json("+5"), 5, 5.0, "+5"},
      {Json("-3"), -3, -3.0, "-3"},
      {Json(7.9), 7, 7.9, "7.9"},
      {Json(-7.9), -7, -7.9, "-7.9"},
      {Json(1), 1, 1.0, "1"},
      {Json(0.005), 0, 0.005, "0.005"},
      {Json("5.0"), std::nullopt, 5.0, "5.0"},
      {Json("2.5e1"), std::nullopt, 25.0, "2.5e1"},
      {Json("abc"), std::nullopt, std::nullopt, "abc"},
      {Json("+-5"), std::nullopt, std::nullopt, "+-5"},
      {Json(true), std::nullopt, std::nullopt, std::nullopt},
      // Not finite, or beyond the 64-bit signed range: does not convert.
      {Json("nan"), std::nullopt, std::nullopt, "nan"},
      {Json("inf"), std::nullopt, std::nullopt, "inf"},
      {Json("-Infinity"), std::nullopt, std::nullopt, "-Infinity"},
      {Json("1e999"), std::nullopt, std::nullopt, "1e999"},
      {Json(18446744073709551615ULL), std::nullopt, 18446744073709551615.0, "18446744073709551615"},
      {Json("18446744073709551615"), std::nullopt, 18446744073709551615.0, "18446744073709551615"},
      {Json(9223372036854775807LL), 9223372036854775807LL, 9223372036854775807.0, "9223372036854775807"},
      {Json(1e19), std::nullopt, 1e19, "1e+19"},
      {Json::array(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    if (c.whole) {
      EXPECT_EQ(file_value_as_whole(c.value), *c.whole);
    } else {
      EXPECT_THROW(file_value_as_whole(c.value), std::invalid_argument);
    }
    if (c.decimal) {
      EXPECT_DOUBLE_EQ(file_value_as_decimal(c.value), *c.decimal);
    } else {
      EXPECT_THROW(file_value_as_decimal(c.value), std::invalid_argument);
    }
    if (c.text) {
      EXPECT_EQ(file_value_as_text(c.value), *c.text);
    } else {
      EXPECT_THROW(file_value_as_text(c.value), std::invalid_argument);
    }
  }
}

TEST(FromDict, LoggedInFlagFollowsTruthValues) {
  const std::pair<Json, bool> cases[] = {{Json("false"), true}, {Json(false), false}, {Json(0), false},
                                         {Json(""), false},     {Json(nullptr), false}, {Json::array(), false},
                                         {Json::object(), false}, {Json(1), true},      {Json(true), true}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(AccountInfo::from_dict(Json{{"is_active", value}}).is_active, expected) << value.dump();
  }
}

TEST(FromDict, OverridesKeepTheirKind) {
  const AccountInfo account = AccountInfo::from_dict(Json{{"strategy_order_size", 0.005},
                                                          {"strategy_leverage", "5"},
                                                          {"strategy_bps_target", "2.5"},
                                                          {"strategy_close_cooldown", 150.9},
                                                          {"strategy_reorder_delay", nullptr}});
  EXPECT_EQ(account.strategy_order_size, "0.005");
  EXPECT_EQ(account.strategy_leverage, 5);
  EXPECT_EQ(account.strategy_bps_target, 2.5);
  EXPECT_EQ(account.strategy_close_cooldown, 150);
  EXPECT_FALSE(account.strategy_reorder_delay);
}

TEST(HasCustom, CountsOnlyValuesThatAreTrue) {
  const auto with = [](const char* key, Json value) { return AccountInfo::from_dict(Json{{key, value}}); };
  EXPECT_FALSE(AccountInfo{}.has_custom());
  EXPECT_FALSE(with("strategy_reorder_delay", 0).has_custom());
  EXPECT_FALSE(with("strategy_bps_target", 0.0).has_custom());
  EXPECT_FALSE(with("strategy_order_size", "").has_custom());
  EXPECT_TRUE(with("strategy_order_size", "0").has_custom());
  EXPECT_TRUE(with("strategy_volatility_threshold", 0.5).has_custom());
  EXPECT_TRUE(with("strategy_leverage", -1).has_custom());
}

TEST(WrittenFile, EmptyStoreIsFourLines) {
  StoreFolder folder;
  const auto manager = folder.open();
  manager->save_accounts();
  EXPECT_EQ(read_bytes(folder.file), "{\n  \"global_settings\": {},\n  \"accounts\": []\n}");
}

TEST(WrittenFile, OneAccountIsWrittenByteForByte) {
  StoreFolder folder;
  const auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("主账户 \"一\"", kWallet, kKey, "solana", "http://127.0.0.1:8080"));
  manager->update_account(kWallet, [](AccountInfo& account) {
    account.strategy_order_size = "0.01";
    account.strategy_leverage = 12;
    account.strategy_bps_target = 9.0;
    account.strategy_volatility_threshold = 0.00001;
  });
  manager->save_accounts();
  const std::string written = read_bytes(folder.file);
  std::smatch sealed;
  ASSERT_TRUE(std::regex_search(written, sealed, std::regex("\"(enc:v1:[A-Za-z0-9+/=]+)\""))) << written;
  const std::string expected = std::string(
      "{\n"
      "  \"global_settings\": {},\n"
      "  \"accounts\": [\n"
      "    {\n"
      "      \"name\": \"主账户 \\\"一\\\"\",\n"
      "      \"wallet_address\": \"0x2c7536E3605D9C16a7a3D7b1898e529396a65c23\",\n"
      "      \"private_key\": \"") + sealed[1].str() + "\",\n"
      "      \"chain\": \"solana\",\n"
      "      \"is_active\": false,\n"
      "      \"proxy\": \"http://127.0.0.1:8080\",\n"
      "      \"strategy_order_size\": \"0.01\",\n"
      "      \"strategy_leverage\": 12,\n"
      "      \"strategy_bps_target\": 9.0,\n"
      "      \"strategy_price_threshold\": null,\n"
      "      \"strategy_close_cooldown\": null,\n"
      "      \"strategy_reorder_delay\": null,\n"
      "      \"strategy_volatility_threshold\": 1e-05\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(written, expected);
  // Saving again without a change writes the same bytes (the sealed key is reused).
  manager->save_accounts();
  EXPECT_EQ(read_bytes(folder.file), written);
}

TEST(WrittenFile, SettingsBlockAndBareArrayComeBackInTheTwoMemberShape) {
  StoreFolder folder;
  write_bytes(folder.file, R"({"accounts": [], "global_settings": {"z": 1.5, "名": "值", "list": [1, {"b": null}]}})");
  auto manager = folder.open();
  manager->save_accounts();
  EXPECT_EQ(read_bytes(folder.file),
            "{\n  \"global_settings\": {\n    \"z\": 1.5,\n    \"名\": \"值\",\n    \"list\": [\n      1,\n      {\n"
            "        \"b\": null\n      }\n    ]\n  },\n  \"accounts\": []\n}");

  write_bytes(folder.file, R"([{"name": "a", "wallet_address": "w"}])");
  manager = folder.open();
  manager->save_accounts();
  const Json saved = Json::parse(read_bytes(folder.file));
  EXPECT_EQ(saved["global_settings"], Json::object());
  EXPECT_EQ(saved["accounts"][0]["name"], "a");
  EXPECT_EQ(saved["accounts"][0].size(), 13u);
}

TEST(StoreRules, AddRefusesAnExistingWalletWithoutSaving) {
  StoreFolder folder;
  const auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("a", kWallet, kKey));
  const std::string before = read_bytes(folder.file);
  std::filesystem::remove(folder.file);
  EXPECT_FALSE(manager->add_account("b", kWallet, kKey));
  EXPECT_FALSE(std::filesystem::exists(folder.file)) << "a refused add must not save";
  // Letter case counts for the store: the window turns addresses into one form first.
  std::string lower = kWallet;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(manager->add_account("c", lower, kKey));
  EXPECT_EQ(manager->get_all_accounts().size(), 2u);
  EXPECT_FALSE(before.empty());
}

TEST(StoreRules, AddDropsTheHexPrefixInEitherCase) {
  // "0X" as "0x": a key kept with "0X" could not sign in.
  StoreFolder folder;
  const auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("a", "w1", std::string("0x") + kKey));
  ASSERT_TRUE(manager->add_account("b", "w2", std::string("0X") + kKey));
  ASSERT_TRUE(manager->add_account("c", "w3", kKey));
  for (const char* wallet : {"w1", "w2", "w3"}) EXPECT_EQ(manager->get_account(wallet)->private_key.str(), kKey) << wallet;
}

TEST(StoreRules, AddWithoutSavingLeavesTheFileAlone) {
  StoreFolder folder;
  const auto manager = folder.open();
  ASSERT_TRUE(manager->add_account("a", "w1", kKey, "bsc", "", false));
  EXPECT_FALSE(manager->add_account("b", "w1", kKey, "bsc", "", false));
  EXPECT_EQ(manager->get_all_accounts().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder.file));
  EXPECT_FALSE(std::filesystem::exists(folder.key_file));
}

TEST(StoreRules, TheCallerLearnsOfAFailedLoadAndAFailedSave) {
  StoreFolder folder;
  EXPECT_EQ(folder.open()->load_problem(), "");  // no file is no problem
  write_bytes(folder.file, "[{\"name\": \"a\", \"colour\": \"red\"}]");
  {
    ScopedPrintCapture printed;
    EXPECT_NE(folder.open()->load_problem().find("colour"), std::string::npos);
  }

  StoreFolder elsewhere;
  AccountManager manager(std::filesystem::path(elsewhere.dir.path()) / "missing" / "accounts.json",
                         std::make_shared<NoLogins>());
  ScopedPrintCapture printed;
  ASSERT_TRUE(manager.add_account("a", "w1", kKey));
  EXPECT_FALSE(manager.last_save_error().empty());
  std::filesystem::create_directories(std::filesystem::path(elsewhere.dir.path()) / "missing");
  manager.save_accounts();
  EXPECT_EQ(manager.last_save_error(), "");
}

TEST(StoreRules, RemoveKeepsTheOrderAndRefusesAnUnknownWallet) {
  StoreFolder folder;
  const auto manager = folder.open();
  for (const char* wallet : {"w1", "w2", "w3"}) manager->add_account(wallet, wallet, kKey);
  EXPECT_TRUE(manager->remove_account("w2"));
  std::vector<std::string> names;
  for (const auto& account : manager->get_all_accounts()) names.push_back(account.name);
  EXPECT_EQ(names, (std::vector<std::string>{"w1", "w3"}));
  EXPECT_EQ(Json::parse(read_bytes(folder.file))["accounts"].size(), 2u);

  std::filesystem::remove(folder.file);
  EXPECT_FALSE(manager->remove_account("w2"));
  EXPECT_FALSE(std::filesystem::exists(folder.file));
}

TEST(StoreRules, ResetClearsEveryFlagAndSaves) {
  StoreFolder folder;
  write_bytes(folder.file, R"([{"name": "a", "wallet_address": "w1", "is_active": true},
                               {"name": "b", "wallet_address": "w2", "is_active": "false"}])");
  const auto manager = folder.open();
  EXPECT_EQ(manager->reset_all_account_status(), 2u);
  EXPECT_TRUE(manager->get_active_accounts().empty());
  const Json saved = Json::parse(read_bytes(folder.file));
  for (const auto& account : saved["accounts"]) EXPECT_EQ(account["is_active"], false);
}

TEST(StoreRules, GlobalSettingsAreStoredAndSaved) {
  StoreFolder folder;
  const auto manager = folder.open();
  ScopedPrintCapture printed;
  EXPECT_FALSE(manager->save_global_settings(Json::array()));
  EXPECT_EQ(printed.text().rfind("保存全局设置失败：", 0), 0u);
  EXPECT_TRUE(manager->save_global_settings(Json{{"bps_target", 7.5}}));
  EXPECT_EQ(Json::parse(read_bytes(folder.file))["global_settings"], (Json{{"bps_target", 7.5}}));
}

}  // namespace
}  // namespace campaign_desk::testing
