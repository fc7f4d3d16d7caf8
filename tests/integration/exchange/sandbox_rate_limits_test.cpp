// The sandbox's rate limits over real TLS: the 429 answer and what it leaves
// undone, per source address (proxies bound to their own loopback addresses
// count apart) and per wallet, the stream upgrades, and the control
// endpoint's report.
#include <gtest/gtest.h>

#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/proxies.h"
#include "tests/support/raw_tls_client.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using testing::SandboxRawClient;

constexpr const char* kControlToken = "ctl-rl-7c21";

Json body_of(const HttpResponse& response) { return Json::parse(response.body, nullptr, false); }

Json resting_buy(int index) {
  return {{"symbol", "BTC-USD"}, {"side", "buy"},          {"order_type", "limit"},
          {"qty", "0.001"},      {"time_in_force", "gtc"}, {"reduce_only", false},
          {"price", std::to_string(90000 - index) + ".00"}};
}

sandbox::SandboxSettings limited_settings() {
  sandbox::SandboxSettings settings = testing::still_market_settings();
  settings.control_token = kControlToken;
  return settings;  // the limits as they are by default
}

// A 429 as the exchange documents it: the JSON body naming the limit, and
// Retry-After in whole seconds.
void expect_refusal(const HttpResponse& response, const std::string& limit) {
  EXPECT_EQ(response.status, 429);
  const Json body = body_of(response);
  EXPECT_EQ(body.value("code", 0), 429);
  EXPECT_EQ(body.value("message", "").rfind("Too Many Requests: " + limit, 0), 0u) << body.dump();
  EXPECT_EQ(response.header("Retry-After").value_or(""), "1");
}

HttpResponse public_get(SandboxRawClient& client) {
  return client.send("GET", client.settings().perps_origin + "/api/query_symbol_price?symbol=BTC-USD", "", {});
}

Json control_get(const sandbox::SandboxExchange& exchange, const std::string& path) {
  HttpRequest request;
  request.url = exchange.perps_origin() + path;
  request.headers = {{"X-Sandbox-Control-Token", kControlToken}};
  ExchangeSettings settings = testing::sandbox_client_settings(exchange);
  const HttpResponse response = perform_once(request, std::nullopt, settings);
  EXPECT_EQ(response.status, 200) << response.body;
  return body_of(response);
}

TEST(SandboxRateLimits, AWalletPastItsCreditsIsRefusedAndItsOrdersAreNotPlaced) {
  sandbox::SandboxSettings settings = limited_settings();
  // Two requests' worth a second: the burst runs out however slowly this
  // machine sends.
  settings.rate_limits.credit_refill_per_second = 90;
  sandbox::SandboxExchange exchange(settings);
  SandboxRawClient client(exchange, 60);

  // As fast as one connection goes: the burst of 20, and a few more as the
  // credits come back.
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 30; ++i) {
    const HttpResponse answer = client.post("/api/new_order", resting_buy(i));
    if (answer.status == 200) {
      ++accepted;
      continue;
    }
    ++refused;
    expect_refusal(answer, "per wallet");
  }
  EXPECT_GE(accepted, 20);
  EXPECT_GE(refused, 1);

  const sandbox::AccountSnapshot account = *exchange.account(client.address());
  EXPECT_EQ(static_cast<int>(account.open_orders.size()), accepted);  // a refused order never rested
  int logged_refusals = 0;
  for (const auto& entry : account.requests)
    if (entry.status == 429) ++logged_refusals;
  EXPECT_EQ(logged_refusals, refused);

  const sandbox::RateLimitReport report = exchange.rate_limit_report();
  const sandbox::RateLimitCounts& wallet = report.wallets.at(client.address());
  EXPECT_EQ(wallet.refused_per_wallet, static_cast<std::uint64_t>(refused));
  EXPECT_EQ(wallet.refused_per_ip, 0u);
}

TEST(SandboxRateLimits, ABurstFromOneAddressIsRefusedPerIpAndTheOrderIsNotPlaced) {
  sandbox::SandboxExchange exchange(limited_settings());
  SandboxRawClient client(exchange, 61);

  // Requests without a token fill the address's second; the order comes
  // right after the first refusal, while the window is still full.
  int sent = 0;
  HttpResponse answer;
  do {
    answer = public_get(client);
    ++sent;
  } while (answer.status == 200 && sent < 200);
  expect_refusal(answer, "per IP");
  EXPECT_GE(sent, 41);  // at most the sign-in's few requests were in the window already
  const HttpResponse order = client.post("/api/new_order", resting_buy(0));
  expect_refusal(order, "per IP");

  const sandbox::AccountSnapshot account = *exchange.account(client.address());
  EXPECT_TRUE(account.open_orders.empty());
  EXPECT_TRUE(account.closed_orders.empty());
  ASSERT_FALSE(account.requests.empty());
  EXPECT_EQ(account.requests.back().target, "/api/new_order");
  EXPECT_EQ(account.requests.back().status, 429);

  // A second later the window has moved on, and the same order goes through.
  ASSERT_TRUE(testing::wait_until([&] { return client.post("/api/new_order", resting_buy(1)).status == 200; },
                                  std::chrono::seconds(3)));
  EXPECT_EQ(exchange.account(client.address())->open_orders.size(), 1u);
}

TEST(SandboxRateLimits, ProxiesLeavingFromOtherAddressesAreCountedApartAndReported) {
  sandbox::SandboxSettings settings = limited_settings();
  // Few enough that each address's requests surely fall within one second.
  settings.rate_limits.requests_per_ip_per_second = 5;
  sandbox::SandboxExchange exchange(settings);
  const auto proxy_a = testing::LocalProxy::socks5("alice", "pw-a", "127.0.0.2");
  const auto proxy_b = testing::LocalProxy::socks5("bob", "pw-b", "127.0.0.3");
  SandboxRawClient via_a(exchange, 62, make_proxy_map(proxy_a->url()));
  SandboxRawClient via_b(exchange, 63, make_proxy_map(proxy_b->url()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the sign-ins' requests out of the windows
  exchange.reset_rate_limit_counts();

  // Interleaved: counted together, the second address's first five would be refused.
  std::map<std::string, std::vector<int>> statuses;
  for (int i = 0; i < 8; ++i) {
    statuses["127.0.0.2"].push_back(public_get(via_a).status);
    statuses["127.0.0.3"].push_back(public_get(via_b).status);
  }
  for (const auto& [address, seen] : statuses) {
    SCOPED_TRACE(address);
    ASSERT_EQ(seen.size(), 8u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[i], 200) << "request " << i + 1;
    EXPECT_EQ(seen[5], 429);
  }

  const Json report = control_get(exchange, "/sandbox/rate_limits");
  EXPECT_EQ(report["limits"]["enabled"], true);
  EXPECT_EQ(report["limits"]["requests_per_ip_per_second"], 5);
  EXPECT_EQ(report["limits"]["wallet_credit_cap"], 900);
  EXPECT_EQ(report["limits"]["credits_per_request"], 45);
  EXPECT_EQ(report["limits"]["credit_refill_per_second"], 1000);
  EXPECT_EQ(report["limits"]["ws_connections_per_ip"], 10);
  EXPECT_EQ(report["limits"]["new_ws_connections_per_minute"], 30);
  EXPECT_FALSE(report["sources"].contains("127.0.0.1"));  // nothing came straight
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(address);
    const Json& source = report["sources"][address];
    EXPECT_GE(source.value("accepted", 0), 5);
    EXPECT_GE(source.value("refused", 0), 1);
    EXPECT_EQ(source.value("accepted", 0) + source.value("refused", 0), 8);
    EXPECT_EQ(source["refused"], source["refused_per_ip"]);
    EXPECT_EQ(source["refused_per_wallet"], 0);
  }
  EXPECT_TRUE(report["wallets"].empty());  // no request carried a token

  // A wallet's refusals are reported under its address, whichever limit refused.
  for (int i = 0; i < 20 && via_a.get("/api/query_balance").status == 200; ++i) {}
  const Json after = control_get(exchange, "/sandbox/rate_limits");
  EXPECT_GE(after["wallets"][via_a.address()].value("refused", 0), 1);

  HttpRequest reset;
  reset.method = "DELETE";
  reset.url = exchange.perps_origin() + "/sandbox/rate_limits";
  reset.headers = {{"X-Sandbox-Control-Token", kControlToken}};
  EXPECT_EQ(perform_once(reset, std::nullopt, via_a.settings()).status, 200);
  EXPECT_TRUE(exchange.rate_limit_report().sources.empty());
}

TEST(SandboxRateLimits, TheControlEndpointIsNeverLimited) {
  sandbox::SandboxSettings settings = limited_settings();
  settings.rate_limits.requests_per_ip_per_second = 3;
  sandbox::SandboxExchange exchange(settings);
  for (int i = 0; i < 10; ++i) control_get(exchange, "/sandbox/state");
  EXPECT_TRUE(exchange.rate_limit_report().sources.empty());
}

// An upgrade request for the account stream on a connection of its own.
class StreamUpgrade {
 public:
  explicit StreamUpgrade(sandbox::SandboxExchange& exchange)
      : client_(exchange.perps_server().port(), exchange.ca_file()) {
    if (client_.handshake()) throw std::runtime_error("TLS handshake failed");
    client_.send(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    answer_ = client_.read_answer();
  }
  const testing::RawTlsClient::Response& answer() const { return answer_; }
  void close() { client_.close(); }

 private:
  testing::RawTlsClient client_;
  testing::RawTlsClient::Response answer_;
};

TEST(SandboxRateLimits, StreamUpgradesOverTheOpenCapAreRefusedBeforeUpgrading) {
  sandbox::SandboxExchange exchange(limited_settings());
  std::vector<std::unique_ptr<StreamUpgrade>> open;
  for (int i = 0; i < 10; ++i) {
    open.push_back(std::make_unique<StreamUpgrade>(exchange));
    ASSERT_EQ(open.back()->answer().result_int(), 101u) << "stream " << i + 1;
  }
  const StreamUpgrade refused(exchange);
  EXPECT_EQ(refused.answer().result_int(), 429u);
  EXPECT_EQ(refused.answer()["Retry-After"], "1");
  const Json body = Json::parse(refused.answer().body(), nullptr, false);
  EXPECT_EQ(body.value("code", 0), 429);
  EXPECT_EQ(body.value("message", "").rfind("Too Many Requests: per IP", 0), 0u) << body.dump();

  // Once one has closed, there is room for one more.
  open.front()->close();
  ASSERT_TRUE(testing::wait_until([&] { return exchange.rate_limit_report().streams.at("127.0.0.1").open == 9; },
                                  std::chrono::seconds(5)));
  EXPECT_EQ(StreamUpgrade(exchange).answer().result_int(), 101u);
  const sandbox::StreamLimitCounts counts = exchange.rate_limit_report().streams.at("127.0.0.1");
  EXPECT_EQ(counts.accepted, 11u);
  EXPECT_EQ(counts.refused, 1u);
}

}  // namespace
}  // namespace campaign_desk
