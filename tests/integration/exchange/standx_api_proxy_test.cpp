// A signed-in client whose traffic goes through real proxies (tinyproxy for
// HTTP CONNECT, microsocks for SOCKS5), with credentials in the proxy URL.
#include <gtest/gtest.h>

#include "common/diag_log.h"
#include "exchange/request_errors.h"
#include "exchange/standx_api.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxies.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using sandbox::RecordedRequest;
using sandbox::Reply;

// The wallet address and key go together: the signer is built from both in each test.
constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;
// A distinctive text, so that finding it in a log or an error means the password itself got there.
// The first test gives it to the proxy as the right password, the second sends it as a wrong one.
constexpr const char* kPassword = "Pr0xy-Pa55-7f3e";

class ProxiedClient : public ::testing::TestWithParam<const char*> {
 protected:
  // Any parameter other than "http" starts the SOCKS5 proxy. The caller owns the proxy and has to
  // keep it until its requests are done.
  std::unique_ptr<testing::LocalProxy> start_proxy(const std::string& password) {
    return std::string(GetParam()) == "http" ? testing::LocalProxy::http_connect("trader", password)
                                             : testing::LocalProxy::socks5("trader", password);
  }
};

TEST_P(ProxiedClient, SignedRequestsAndCampaignQueriesGoThroughTheProxy) {
  // The uptime path is matched by its beginning, so a query string after it does no harm; other
  // targets get the plain success answer.
  testing::LocalHttpsServer local([](const RecordedRequest& request) {
    if (request.target.rfind("/api/maker/uptime", 0) == 0) return Reply::json(200, R"({"total_eligible_hours":1.5})");
    return Reply::json(200, R"({"code":0,"message":"success"})");
  });
  auto proxy = start_proxy(kPassword);
  const auto proxy_map = make_proxy_map(proxy->url());
  // Starts before the signer and the client are built, so what they log while being set up is
  // searched too.
  diag::ScopedCapture capture;
  auto auth = std::shared_ptr<StandXAuthFixed>(
      campaign_desk::testing::signer_with_token(kWallet, kKey, "tok", proxy_map, local.settings()));
  StandXAPI api(auth, proxy_map);

  EXPECT_EQ(api.set_leverage(10, "BTC-USD").raw["code"], 0);
  EXPECT_EQ(api.create_order({"BTC-USD", "buy", "limit", "0.005", "99950.00", "gtc"}).raw["code"], 0);
  EXPECT_EQ(api.get_maker_hours().raw["total_eligible_hours"], 1.5);
  // One request for each of the three calls: a sign-in or a repeated request at this server would
  // raise the count.
  EXPECT_EQ(local.server().requests().size(), 3u);
  EXPECT_EQ(capture.text().find(kPassword), std::string::npos);
}

TEST_P(ProxiedClient, RefusedProxyFailsTheRequestWithoutLeakingThePassword) {
  // Would answer 200, so a request that got round the proxy would not throw and would end in FAIL
  // below.
  testing::LocalHttpsServer local([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  auto proxy = start_proxy("the-right-one");
  // The running proxy's own port, but with kPassword where it expects "the-right-one".
  const std::string wrong_url =
      std::string(GetParam()) == "http"
          ? "http://trader:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(proxy->port())
          : "socks5://trader:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(proxy->port());
  const auto proxy_map = make_proxy_map(wrong_url);
  diag::ScopedCapture capture;
  auto auth = std::shared_ptr<StandXAuthFixed>(
      campaign_desk::testing::signer_with_token(kWallet, kKey, "tok", proxy_map, local.settings()));
  StandXAPI api(auth, proxy_map);
  try {
    api.get_balance();
    FAIL() << "expected a RequestError";
  } catch (const RequestError& error) {
    EXPECT_EQ(std::string(error.what()).find(kPassword), std::string::npos);
  }
  // Nothing arrived, so the client did not fall back to a direct connection when the proxy refused
  // it.
  EXPECT_TRUE(local.server().requests().empty());
  // Shows that the failure was logged at all; without this the search for the password below would
  // also pass on an empty capture.
  EXPECT_NE(capture.text().find("请求失败"), std::string::npos);
  EXPECT_EQ(capture.text().find(kPassword), std::string::npos);
}

// The values are what start_proxy and the wrong URL compare with "http"; both tests run once for
// each.
INSTANTIATE_TEST_SUITE_P(HttpAndSocks5, ProxiedClient, ::testing::Values("http", "socks5"));

}  // namespace
}  // namespace campaign_desk
