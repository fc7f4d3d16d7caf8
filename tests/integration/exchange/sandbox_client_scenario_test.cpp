// The real client (StandXAuthFixed + StandXAPI) against the sandbox: a whole
// quoting round, with the rewards it earns.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/diag_log.h"
#include "exchange/standx_api.h"
#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/log_capture.h"

namespace campaign_desk {
namespace {

using testing::SandboxRawClient;

TEST(SandboxClientScenario, QuoteFillCloseCancelAndEarn) {
  sandbox::SandboxExchange exchange(testing::still_market_settings());
  ScopedPrintCapture output;
  diag::ScopedCapture diagnostics;

  // Sign in.
  auto auth = testing::sandbox_signer(exchange, 40);
  ASSERT_TRUE(auth->authenticate().contains("token"));
  StandXAPI api(auth);
  const std::string wallet = SandboxRawClient::wallet_address(40);

  // Leverage, then a bid and an ask 5 bps around the mark.
  EXPECT_EQ(api.set_leverage(10, "BTC-USD").raw["code"], 0);
  const Json price = api.get_symbol_price("BTC-USD").raw;
  ASSERT_EQ(price["mark_price"], "100000.00");
  EXPECT_EQ(api.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}).raw["code"], 0);
  EXPECT_EQ(api.create_order({"BTC-USD", "sell", "limit", "0.005", "100050.00", "gtc"}).raw["code"], 0);
  ASSERT_EQ(api.get_open_orders("BTC-USD").raw["result"].size(), 2u);

  // An hour of two-sided quoting within 10 bps: points and one maker-hours share.
  exchange.advance(3600);
  const double expected_points = 2 * 0.005 * exchange.settings().rewards.points_per_btc_hour * 3597.0 / 3600.0;
  const Json points = api.get_maker_points().raw;
  ASSERT_TRUE(points["maker_point"].is_number_integer());
  EXPECT_NEAR(points["maker_point"].get<double>(), expected_points, 1.0);
  EXPECT_NEAR(api.get_maker_hours().raw["total_eligible_hours"].get<double>(), 0.0025, 1e-9);

  // A scripted drop through the bid fills it.
  exchange.script_price_path("BTC-USD", {{5, 99940.00}});
  exchange.advance(5);
  Json positions = api.get_positions("BTC-USD").raw;
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["qty"], "0.005");
  EXPECT_EQ(positions[0]["entry_price"], "99950.00");

  // close_position flattens it with a reduce-only market order.
  EXPECT_EQ(api.close_position("BTC-USD").raw["code"], 0);
  EXPECT_EQ(api.get_positions("BTC-USD").raw, Json::array());
  const auto account = exchange.account(wallet);
  ASSERT_TRUE(account);
  const auto& close = account->closed_orders.back();
  EXPECT_EQ(close.type, sandbox::OrderType::market);
  EXPECT_EQ(close.side, sandbox::Side::sell);
  EXPECT_TRUE(close.reduce_only);
  EXPECT_EQ(close.time_in_force, sandbox::TimeInForce::ioc);
  EXPECT_EQ(close.status, sandbox::OrderStatus::filled);
  // The price move, less the maker's fee on the quote and the taker's on the close.
  EXPECT_NEAR(account->margin.cash,
              10000.0 + 0.005 * (99940.0 - 99950.0) - 0.005 * 99950.0 * 0.0001 - 0.005 * 99940.0 * 0.0004, 1e-9);

  // The order log shows what the client sent, header names in order.
  const auto sent = std::find_if(account->requests.rbegin(), account->requests.rend(),
                                 [](const sandbox::RequestLogEntry& entry) { return entry.target == "/api/new_order"; });
  ASSERT_NE(sent, account->requests.rend());
  EXPECT_EQ(sent->body,
            R"({"symbol":"BTC-USD","side":"sell","order_type":"market","qty":"0.005","time_in_force":"ioc","reduce_only":true})");
  std::vector<std::string> own_headers;
  for (const auto& name : sent->header_names)
    if (name == "Authorization" || name == "Content-Type" || name.rfind("x-", 0) == 0) own_headers.push_back(name);
  EXPECT_EQ(own_headers, (std::vector<std::string>{"Authorization", "Content-Type", "x-request-sign-version",
                                                   "x-request-id", "x-request-timestamp", "x-body-signature",
                                                   "x-request-signature", "x-session-id"}));

  // cancel_all_orders clears the ask.
  api.cancel_all_orders("BTC-USD");
  EXPECT_EQ(api.get_open_orders("BTC-USD").raw["result"], Json::array());
  EXPECT_TRUE(exchange.account(wallet)->open_orders.empty());

  // With nothing resting, nothing more accrues.
  const double points_before = exchange.account(wallet)->maker_points();
  exchange.advance(600);
  EXPECT_EQ(exchange.account(wallet)->maker_points(), points_before);

  // Nothing secret reached the logs.
  EXPECT_EQ(diagnostics.text().find(*auth->token()), std::string::npos);
}

}  // namespace
}  // namespace campaign_desk
