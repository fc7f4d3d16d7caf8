// A whole sign-in through real proxies with credentials: every request of the
// signer takes the proxy, and the credentials stay out of the logs.
#include <gtest/gtest.h>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/base64.h"
#include "exchange/request_errors.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/proxies.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using sandbox::RecordedRequest;
using sandbox::Reply;

constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;

// Answers the two sign-in steps: signedData is a token of three dot-separated parts whose middle
// one is base64url JSON holding the message, and login returns the token the test looks for. Any
// other request gets an empty object with 200.
Reply sign_in_answers(const RecordedRequest& request) {
  if (request.target == "/v1/offchain/prepare-signin?chain=bsc") {
    const std::string jwt = "e30." + crypto::base64url_encode(std::string_view(R"({"message":"sign in"})")) + ".s";
    return Reply::json(200, dump_compact(Json{{"success", true}, {"signedData", jwt}}));
  }
  if (request.target == "/v1/offchain/login?chain=bsc") return Reply::json(200, R"({"token":"proxied-token"})");
  return Reply::json(200, "{}");
}

// The parameter picks the proxy kind, and with it the credentials.
class ProxiedSignIn : public ::testing::TestWithParam<const char*> {};

TEST_P(ProxiedSignIn, EveryRequestGoesThroughTheProxy) {
  // A std::string, because == on the raw const char* parameter would compare addresses, not text.
  const std::string kind = GetParam();
  const std::string password = kind == "http" ? "pr0xy-secret" : "s0cks-secret";
  auto proxy = kind == "http" ? testing::LocalProxy::http_connect("alice", password)
                              : testing::LocalProxy::socks5("bob", password);
  testing::LocalHttpsServer local(sign_in_answers);

  // Both captures start before the signer exists, so lines logged by its constructor are searched
  // as well.
  diag::ScopedCapture capture;
  ScopedPrintCapture printed;
  StandXAuthFixed signer(kWallet, kKey, make_proxy_map(proxy->url()), local.settings());
  signer.authenticate();
  EXPECT_TRUE(signer.token() == std::optional<std::string>("proxied-token"));
  EXPECT_EQ(local.server().requests().size(), 3u);

  const std::string log = capture.text();
  EXPECT_NE(log.find("INFO:standx_auth_fixed:Using proxy: " + proxy->url_without_credentials()), std::string::npos)
      << log;
  EXPECT_NE(log.find("Time sync: server_offset="), std::string::npos);
  // One search covers the diagnostic log and the printed output; the password is in the proxy URL
  // the signer was given, so a URL logged whole would show up here.
  EXPECT_EQ((log + printed.text()).find(password), std::string::npos);

  // The proxy refuses a signer without the credentials: nothing reaches the server.
  local.server().clear_requests();
  StandXAuthFixed anonymous(kWallet, kKey, make_proxy_map(proxy->url_without_credentials()), local.settings());
  EXPECT_THROW(anonymous.authenticate(), RequestError);
  // A signer that fell back to a direct connection would leave requests here.
  EXPECT_TRUE(local.server().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(HttpAndSocks5, ProxiedSignIn, ::testing::Values("http", "socks5"));

}  // namespace
}  // namespace campaign_desk
