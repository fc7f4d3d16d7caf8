// Where a session's bearer token lives: in memory a core dump leaves out,
// and nowhere else once the headers of the requests that carried it are gone.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "exchange/crypto/locked_bytes.h"
#include "exchange/crypto/wiped_string.h"
#include "exchange/http_client.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/support/dumpable_memory.h"
#include "tests/support/local_https_server.h"
#include "tests/support/signer_with_token.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

// A token of 64 random hex digits, made in locked memory: the search for it
// finds no copy of its own.
crypto::LockedBytes random_token() {
  crypto::LockedBytes raw(32);
  randombytes_buf(raw.data(), raw.size());
  crypto::LockedBytes token(64);
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    token.data()[2 * i] = static_cast<unsigned char>(kDigits[raw.data()[i] >> 4]);
    token.data()[2 * i + 1] = static_cast<unsigned char>(kDigits[raw.data()[i] & 0xf]);
  }
  return token;
}

TEST(SecretsInMemory, TheTokenLeavesNoCopyInDumpedMemoryOnceTheHeadersAreGone) {
  if (!testing::kMemoryScanMeaningful) GTEST_SKIP() << "not under a sanitizer";
  const crypto::LockedBytes token = random_token();
  {
    auto signer = testing::signer_with_token(testing::kDocsWalletAddress, testing::kDocsWalletKey,
                                             std::string(token.view()), std::nullopt, ExchangeSettings{});
    EXPECT_EQ(testing::count_in_dumpable_memory(token.view()), 0u) << "as the signer holds it";
    for (int i = 0; i < 200; ++i) {
      const HeaderList headers = signer->get_auth_headers(i % 2 ? R"({"symbol":"BTC-USD"})" : "");
      ASSERT_EQ(std::string_view(headers.front().second).substr(7), token.view());
      HeaderList copied = headers;
      copied = signer->get_auth_headers();  // assigned over: the values it held go too
    }
    ASSERT_TRUE(signer->token());
    EXPECT_EQ(testing::count_in_dumpable_memory(token.view()), 0u) << "after 200 requests' headers";
  }
  EXPECT_EQ(testing::count_in_dumpable_memory(token.view()), 0u) << "after the signer";

  // The search finds a copy where there is one.
  std::string leaked(token.view());
  EXPECT_EQ(testing::count_in_dumpable_memory(token.view()), 1u);
  wipe(leaked);
}

// The requests curl composes and frees hold the Authorization header: sent
// through the HTTP client, the token leaves no copy either. The client runs
// in a child, so that the server's copies of the requests are not counted.
TEST(SecretsInMemory, RequestsSentOverHttpsLeaveNoCopyOfTheToken) {
  if (!testing::kMemoryScanMeaningful) GTEST_SKIP() << "not under a sanitizer";
  testing::LocalHttpsServer server([](const sandbox::RecordedRequest&) { return sandbox::Reply::json(200, "{}"); });
  const ExchangeSettings settings = server.settings();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const crypto::LockedBytes token = random_token();
    {
      auto signer = testing::signer_with_token(testing::kDocsWalletAddress, testing::kDocsWalletKey,
                                               std::string(token.view()), std::nullopt, settings);
      HttpSession session(std::nullopt, settings);
      for (int i = 0; i < 50; ++i) {
        HttpRequest request;
        request.method = i % 2 ? "POST" : "GET";
        request.url = settings.perps_origin + "/api/query_balance";
        request.body = i % 2 ? R"({"symbol":"BTC-USD"})" : "";
        request.headers = signer->get_auth_headers(request.body);
        if (session.perform(request).status != 200) ::_exit(2);
      }
    }
    ::_exit(testing::count_in_dumpable_memory(token.view()) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "a copy of the token was left" : "a request failed");
}

}  // namespace
}  // namespace campaign_desk
