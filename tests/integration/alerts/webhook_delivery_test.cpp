// The notifier against a real loopback HTTPS receiver through the program's
// HTTP client: a receiver that is down and then up gets the alert once, and
// a receiver whose certificate is not trusted gets nothing.
#include <gtest/gtest.h>

#include "alerts/webhook_notifier.h"
#include "tests/support/local_https_server.h"
#include "tests/support/wait_until.h"

namespace campaign_desk::alerts {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::mutex mutex;
  std::vector<sandbox::RecordedRequest> requests;
  int refuse_first = 0;
  sandbox::Reply take(const sandbox::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    if (static_cast<int>(requests.size()) <= refuse_first) return sandbox::Reply::drop();
    return sandbox::Reply::text(200, "ok");
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

NotifierSettings quick() {
  NotifierSettings settings;
  settings.digest.window = 0s;
  settings.delivery.first_retry = 1s;
  settings.delivery.attempts = 3;
  return settings;
}

TEST(WebhookDelivery, AReceiverDownThenUpGetsTheAlertOnce) {
  Received received;
  received.refuse_first = 1;
  testing::LocalHttpsServer server([&](const sandbox::RecordedRequest& request) { return received.take(request); });
  std::mutex log_mutex;
  std::vector<std::string> lines;
  WebhookNotifier notifier(quick(), parse_webhook_target(server.origin() + "/hook/TOKEN-1?chat_id=7"),
                           https_poster(server.settings()), system_clock(), [&](const std::string& line) {
                             std::lock_guard lock(log_mutex);
                             lines.push_back(line);
                           });
  notifier.start();
  notifier.on_event("main-1", events::BalanceStop{5});
  ASSERT_TRUE(testing::wait_until([&] { return received.count() >= 2; }, 10s));
  notifier.finish(2s);
  ASSERT_EQ(received.count(), 2u);
  const auto& delivered = received.requests[1];
  EXPECT_EQ(delivered.method, "POST");
  EXPECT_EQ(delivered.target, "/hook/TOKEN-1?chat_id=7");
  EXPECT_EQ(delivered.header("Content-Type"), "application/json");
  const Json body = Json::parse(delivered.body);
  EXPECT_EQ(body["event"], "balance_stop");
  EXPECT_EQ(body["account"], "main-1");
  std::lock_guard lock(log_mutex);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("1 秒后重试"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("TOKEN-1"), std::string::npos) << lines[0];
}

TEST(WebhookDelivery, AReceiverWithAnUntrustedCertificateGetsNothing) {
  Received received;
  testing::LocalHttpsServer server([&](const sandbox::RecordedRequest& request) { return received.take(request); });
  ExchangeSettings untrusting = server.settings();
  untrusting.ca_file.clear();
  NotifierSettings settings = quick();
  settings.delivery.attempts = 1;
  std::vector<std::string> lines;
  WebhookNotifier notifier(settings, parse_webhook_target(server.origin() + "/hook"), https_poster(untrusting),
                           system_clock(), [&](const std::string& line) { lines.push_back(line); });
  notifier.on_event("main-1", events::BalanceStop{5});
  notifier.step();
  EXPECT_EQ(received.count(), 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("已放弃"), std::string::npos);
}

}  // namespace
}  // namespace campaign_desk::alerts
