// The sandbox_exchange program: its options, served to the real client, and
// a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/integration/exchange/sandbox_test_client.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_environment.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;

// build/app/sandbox_exchange next to build/tests/<this test program>.
std::string program_path() {
  // The link leads to the running test binary, so the path does not depend on the working
  // directory. From build/tests/x, the first parent is build/tests and the second build.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "app" / "sandbox_exchange").string();
}

TEST(SandboxProgram, ServesWithItsOptionsAndStopsOnSigterm) {
  const std::string program = program_path();
  // A build without the program skips the test instead of failing it.
  if (!std::filesystem::exists(program)) GTEST_SKIP() << "sandbox_exchange is not built";
  testing::TempDir dir;
  // Chosen here because the command line and the client's origins both need the numbers before the
  // program starts.
  const int perps_port = testing::pick_free_port();
  const int offchain_port = testing::pick_free_port();
  ExchangeSettings settings;
  settings.perps_origin = "https://127.0.0.1:" + std::to_string(perps_port);
  settings.offchain_origin = "https://127.0.0.1:" + std::to_string(offchain_port);
  // In the fresh directory this file does not exist until the program has written it. The client
  // can use these settings only after the waits for the ports below.
  settings.ca_file = dir.path() + "/ca.pem";
  testing::ChildProcess sandbox({program, "--perps-port", std::to_string(perps_port), "--offchain-port",
                                 std::to_string(offchain_port), "--ca-file", settings.ca_file, "--starting-balance",
                                 "500", "--points-as-text", "--control-token", "t0k3n", "--seed", "3"});
  ASSERT_TRUE(testing::wait_for_port(perps_port, 10s));
  ASSERT_TRUE(testing::wait_for_port(offchain_port, 10s));

  ScopedPrintCapture quiet;
  // Address and key are made from the same number, because the sign-in has to be signed with the
  // key of the address it names.
  StandXAuthFixed auth(testing::SandboxRawClient::wallet_address(50), testing::test_wallet_key(50), std::nullopt,
                       settings);
  ASSERT_TRUE(auth.authenticate().contains("token"));
  const auto get = [&](const std::string& url, HeaderList headers) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    return perform_once(request, std::nullopt, settings);
  };
  // The balance shows that --starting-balance 500 took effect; amounts are sent as text with six
  // decimals.
  EXPECT_EQ(Json::parse(get(settings.perps_origin + "/api/query_balance", auth.get_auth_headers()).body)["cross_available"],
            "500.000000");
  EXPECT_TRUE(Json::parse(get(settings.offchain_origin + "/v1/offchain/maker-campaign/points", auth.get_auth_headers()).body)
                  ["maker_point"]
                      .is_string());
  EXPECT_EQ(get(settings.perps_origin + "/sandbox/state", {{"X-Sandbox-Control-Token", "t0k3n"}}).status, 200);
  // Without the header the answer is 401 and not 404, since a token was given and the endpoint
  // therefore exists.
  EXPECT_EQ(get(settings.perps_origin + "/sandbox/state", {}).status, 401);

  const auto stopping = std::chrono::steady_clock::now();
  sandbox.stop();  // SIGTERM, and SIGKILL only after 2 s
  // The bound lies below the 2 s after which SIGKILL would follow, so passing it means that the
  // program ended on SIGTERM by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1500ms);
  EXPECT_FALSE(sandbox.running());
  // The port must be closed too, so no leftover process is still listening on it.
  EXPECT_FALSE(testing::wait_for_port(perps_port, 200ms));
}

}  // namespace
}  // namespace campaign_desk
