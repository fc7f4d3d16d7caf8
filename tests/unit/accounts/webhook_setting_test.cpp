// The window's webhook kept in the accounts file's global settings: the URL
// sealed on disk, opened on reading, and left alone by readers of the
// strategy options.
#include <gtest/gtest.h>

#include "accounts/effective_settings.h"
#include "accounts/key_vault.h"
#include "tests/unit/accounts/accounts_test_support.h"

namespace campaign_desk::testing {
namespace {

constexpr const char* kUrl = "https://api.telegram.org/bot123456:SECRET-bot-token/sendMessage";
constexpr const char* kToken = "SECRET-bot-token";

WebhookSetting telegram_setting() { return WebhookSetting{kUrl, "telegram", "-100042"}; }

TEST(WebhookSetting, RoundTripsSealedBesideTheStrategyOptions) {
  StoreFolder folder;
  {
    const auto manager = folder.open();
    EXPECT_FALSE(manager->webhook_setting());  // a file without it: none
    ASSERT_TRUE(manager->save_global_settings(global_settings()));
    ASSERT_TRUE(manager->save_webhook_setting(telegram_setting()));
    // What the store hands out holds the sealed form only.
    EXPECT_EQ(manager->get_global_settings().dump().find(kToken), std::string::npos);
  }
  const std::string text = read_bytes(folder.file);
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find("api.telegram.org"), std::string::npos);
  const Json block = Json::parse(text)["global_settings"];
  EXPECT_TRUE(KeyVault::is_sealed(block["webhook"]["url"].get<std::string>()));

  const auto reopened = folder.open();
  const auto setting = reopened->webhook_setting();
  ASSERT_TRUE(setting);
  EXPECT_TRUE(setting->url == kUrl) << "the URL read back differs (not printed: it holds a token)";
  EXPECT_EQ(setting->format, "telegram");
  EXPECT_EQ(setting->chat_id, "-100042");
  // A reader of the strategy options takes its keys and no others.
  EXPECT_EQ(global_settings_from_block(block), global_settings());

  ASSERT_TRUE(reopened->save_webhook_setting(std::nullopt));
  EXPECT_FALSE(folder.open()->webhook_setting());
  EXPECT_EQ(Json::parse(read_bytes(folder.file))["global_settings"], global_settings());
}

TEST(WebhookSetting, StillOpensAfterThePassphraseReplacesTheMasterKey) {
  StoreFolder folder;
  {
    const auto manager = folder.open();
    ASSERT_TRUE(manager->save_webhook_setting(telegram_setting()));
    manager->set_passphrase("correct horse", PassphraseCost::lowest());
  }
  const auto reopened = folder.open();
  EXPECT_THROW(reopened->webhook_setting(), ProtectedValueError);  // locked until the passphrase
  ASSERT_TRUE(reopened->unlock_key_file("correct horse"));
  const auto setting = reopened->webhook_setting();
  ASSERT_TRUE(setting);
  EXPECT_TRUE(setting->url == kUrl) << "the URL read back differs (not printed: it holds a token)";
}

TEST(WebhookSetting, AUrlWrittenByHandIsSealedAtTheNextSave) {
  StoreFolder folder;
  write_bytes(folder.file, std::string(R"({"global_settings": {"webhook": {"url": ")") + kUrl +
                               R"(", "format": "json"}}, "accounts": []})");
  const auto manager = folder.open();
  ASSERT_TRUE(manager->webhook_setting()->url == kUrl) << "the URL read back differs (not printed: it holds a token)";
  manager->save_accounts();
  EXPECT_EQ(read_bytes(folder.file).find(kToken), std::string::npos);
  EXPECT_TRUE(folder.open()->webhook_setting()->url == kUrl)
      << "the URL read back differs (not printed: it holds a token)";
}

// The kinds' choices sit beside the webhook in the global settings: they
// round trip with the sealed URL, an older file reads as every kind, and
// what neither block is known to hold (a newer program's members) is
// written back as it was read, whichever of them is saved.
TEST(AlertChoiceSetting, RoundTripsBesideTheSealedWebhookAndKeepsWhatItDoesNotKnow) {
  StoreFolder folder;
  write_bytes(folder.file, R"({"global_settings": {"order_size": "0.003", "theme": {"dark": true},
      "webhook": {"format": "json", "retries": 3},
      "alerts": {"quiet_hours": [22, 7], "off": ["history_resumed", 7], "digest_seconds": "90"}}, "accounts": []})");
  AlertChoiceSetting chosen{
      {"daily_summary", "fleet_weather"}, {{"refusals", "critical"}, {"fleet_weather", "info"}}, 300};
  {
    const auto manager = folder.open();
    // Entries of another type read as missing.
    EXPECT_EQ(manager->alert_choices(), (AlertChoiceSetting{{"history_resumed"}, {}}));
    ASSERT_TRUE(manager->save_webhook_setting(telegram_setting()));
    ASSERT_TRUE(manager->save_alert_choices(chosen));
  }
  const std::string text = read_bytes(folder.file);
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find("api.telegram.org"), std::string::npos);
  const Json block = Json::parse(text)["global_settings"];
  EXPECT_EQ(block["order_size"], "0.003");
  EXPECT_EQ(block["theme"], Json::parse(R"({"dark": true})"));
  EXPECT_EQ(block["webhook"]["retries"], 3);
  EXPECT_EQ(block["alerts"]["quiet_hours"], Json::parse("[22, 7]"));
  EXPECT_EQ(block["alerts"]["off"], Json::parse(R"(["daily_summary", "fleet_weather"])"));
  EXPECT_EQ(block["alerts"]["severity"], Json::parse(R"({"fleet_weather": "info", "refusals": "critical"})"));
  EXPECT_EQ(block["alerts"]["digest_seconds"], 300);

  const auto reopened = folder.open();
  EXPECT_EQ(reopened->alert_choices(), chosen);
  EXPECT_TRUE(reopened->webhook_setting()->url == kUrl) << "the URL read back differs (not printed: it holds a token)";
  // The webhook removed, the kinds stay; the defaults chosen again leave only the unknown member.
  ASSERT_TRUE(reopened->save_webhook_setting(std::nullopt));
  EXPECT_EQ(folder.open()->alert_choices(), chosen);
  ASSERT_TRUE(reopened->save_alert_choices({}));
  EXPECT_EQ(Json::parse(read_bytes(folder.file))["global_settings"]["alerts"],
            Json::parse(R"({"quiet_hours": [22, 7]})"));
}

TEST(AlertChoiceSetting, AFileWithoutThemReadsAsEveryKindAndGainsNothingOnSave) {
  StoreFolder folder;
  write_bytes(folder.file, R"({"global_settings": {"order_size": "0.003"}, "accounts": []})");
  const auto manager = folder.open();
  EXPECT_EQ(manager->alert_choices(), AlertChoiceSetting{});
  ASSERT_TRUE(manager->save_alert_choices({}));
  EXPECT_EQ(Json::parse(read_bytes(folder.file))["global_settings"], Json::parse(R"({"order_size": "0.003"})"));
}

}  // namespace
}  // namespace campaign_desk::testing
