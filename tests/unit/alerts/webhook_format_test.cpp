// The webhook's URL check and the body of each preset.
#include <gtest/gtest.h>

#include "alerts/webhook_format.h"
#include "common/json.h"

namespace campaign_desk::alerts {
namespace {

// Checks what is sent to a webhook and where it may be sent. A fixed message with one alert goes
// through webhook_body for each preset, and the content type and body are compared with the exact
// text; a second test merges two alerts into one message. parse_webhook_target is tested apart:
// which URLs it takes, the chat id it reads, and the short form it gives for showing.
AlertMessage one_stop() {
  AlertMessage message;
  message.kind = AlertKind::balance_stop;
  message.severity = AlertSeverity::critical;
  message.time = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  Alert alert;
  alert.kind = message.kind;
  alert.severity = message.severity;
  alert.time = message.time;
  alert.account = "main-1";
  alert.wallet = "0x1234…abcd";
  alert.figures = Json{{"available", 5.0}};
  alert.text = "余额不足，已停止（可用 5 USD）";
  message.alerts = {alert};
  message.count = 1;
  message.text = "[main-1] 余额不足，已停止（可用 5 USD）";
  return message;
}

// Takes the first header whose name matches exactly, upper and lower case included. A missing
// header gives an empty string, so the comparison fails instead of the lookup.
std::string header_of(const WebhookBody& body, const std::string& name) {
  for (const auto& [key, value] : body.headers)
    if (key == name) return value;
  return "";
}

TEST(WebhookFormat, EachPresetShapesTheBody) {
  const AlertMessage message = one_stop();
  const std::string text = message.text;
  struct Case {
    WebhookFormat format;
    std::string content_type;
    std::string body;
  };
  // Bodies are compared as text, so the order of the JSON keys counts too. The message's text has
  // the account in front, the alert's own text inside accounts does not, and dropped is left out
  // as nothing was dropped.
  const std::vector<Case> cases = {
      {WebhookFormat::json, "application/json",
       R"({"event":"balance_stop","severity":"critical","time":"2023-11-14T22:13:20Z","count":1,"text":")" + text +
           R"(","account":"main-1","wallet":"0x1234…abcd","figures":{"available":5.0},"accounts":[{"account":"main-1",)"
           R"("wallet":"0x1234…abcd","time":"2023-11-14T22:13:20Z","figures":{"available":5.0},"text":")" +
           message.alerts[0].text + R"("}]})"},
      {WebhookFormat::telegram, "application/json", R"({"chat_id":"-10042","text":")" + text + R"("})"},
      {WebhookFormat::discord, "application/json", R"({"content":")" + text + R"("})"},
      {WebhookFormat::slack, "application/json", R"({"text":")" + text + R"("})"},
      {WebhookFormat::ntfy, "text/plain; charset=utf-8", text},
  };
  for (const auto& c : cases) {
    // The chat id is given to every preset here, but of these bodies only Telegram's carries it.
    const WebhookBody body = webhook_body(c.format, message, "-10042");
    EXPECT_EQ(header_of(body, "Content-Type"), c.content_type);
    EXPECT_EQ(body.body, c.body);
  }
  const WebhookBody ntfy = webhook_body(WebhookFormat::ntfy, message, "");
  EXPECT_EQ(header_of(ntfy, "Title"), "campaign_desk: balance_stop");
  EXPECT_EQ(header_of(ntfy, "Priority"), "urgent");
}

TEST(WebhookFormat, AMergedMessageListsItsAccountsWithoutTopLevelOnes) {
  AlertMessage message = one_stop();
  message.alerts.push_back(message.alerts[0]);
  message.alerts[1].account = "main-2";
  message.count = 2;
  message.dropped = 3;
  const Json body = Json::parse(webhook_body(WebhookFormat::json, message, "").body);
  EXPECT_FALSE(body.contains("account"));
  EXPECT_EQ(body["accounts"].size(), 2u);
  EXPECT_EQ(body["accounts"][1]["account"], "main-2");
  EXPECT_EQ(body["dropped"], 3);
}

TEST(WebhookTarget, HttpsAnywhereHttpOnlyToLoopbackAndTheShownFormHidesThePath) {
  const auto telegram = parse_webhook_target("https://api.telegram.org/bot123:SECRET/sendMessage?x=1&chat_id=-100");
  EXPECT_EQ(telegram.shown(), "https://api.telegram.org");
  // The id is found in the query even behind another parameter.
  EXPECT_EQ(telegram.chat_id, "-100");
  EXPECT_FALSE(telegram.plain_http());
  EXPECT_EQ(parse_webhook_target("https://user:pw@hooks.example:8443/x").shown(), "https://hooks.example");
  for (const char* loopback : {"http://127.0.0.1:8080/hook", "http://localhost/x", "http://[::1]:9/x"})
    EXPECT_TRUE(parse_webhook_target(loopback).plain_http()) << loopback;
  for (const char* refused : {"http://hooks.example/x", "http://10.0.0.1/x", "ftp://127.0.0.1/", "hooks.example",
                              "https:///path", "http://127.0.0.1.example.com/x"}) {
    try {
      parse_webhook_target(refused);
      ADD_FAILURE() << refused;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).find("example"), std::string::npos);  // the URL is not repeated
    }
  }
}

}  // namespace
}  // namespace campaign_desk::alerts
