// The metrics endpoint's scrape round trip on loopback: alone, while idle
// connections (half of them with half a request sent) are held open, with a
// login (remembered after the first check), and over TLS with a login.
//
//   build/default/bench/bench_metrics_endpoint
//
// Goal: a scrape answered in well under a second (under 50 ms) while 200
// idle connections are held; the exposition here is a small fixed text, so
// this measures the endpoint, not the gathering.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/metrics_access.h"
#include "app/metrics_server.h"
#include "common/diag_log.h"
#include "common/open_file_limit.h"
#include "exchange/crypto/base64.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/plain_http.h"
#include "tests/support/raw_tls_client.h"
#include "tests/support/temp_dir.h"

namespace {

using campaign_desk::app::ListenAddress;
using campaign_desk::app::MetricsAccess;
using campaign_desk::app::MetricsServer;
namespace testing = campaign_desk::testing;

// Times one exchange per iteration against a MetricsServer running in this same process, so both
// ends of the round trip are in the figure. Each benchmark builds its server before the timed
// loop, on port 0 so that the system picks a free port, which server.port() then gives. The loop
// reports an answer other than 200 as an error. kRequest has no closing blank line: callers append
// any further headers and then the last \r\n.
const std::string kText(4096, '#');
const std::string kRequest = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";

MetricsAccess with_login() {
  MetricsAccess access;
  // The hash is made during setup, outside the timed loop. Cost 10 means 2^10 = 1024 rounds of
  // bcrypt's key schedule.
  access.users = std::make_shared<const campaign_desk::app::BasicAuthUsers>(
      std::map<std::string, std::string>{{"prometheus", campaign_desk::app::bcrypt_hash("s3cret", 10)}});
  return access;
}

// Has to name the same user and password as with_login(), or the scrapes are not answered with
// 200.
const std::string kAuthorization = "Authorization: Basic " + campaign_desk::crypto::base64_encode("prometheus:s3cret") + "\r\n";

void BM_Scrape(benchmark::State& state) {
  // Both ends of an idle connection live in this process, so 1000 of them take about 2000
  // descriptors.
  campaign_desk::raise_open_file_limit();
  campaign_desk::diag::set_stderr_enabled(false);
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return kText; });
  std::vector<std::unique_ptr<testing::PlainConnection>> idle;
  for (int i = 0; i < state.range(0); ++i) {
    idle.push_back(std::make_unique<testing::PlainConnection>(server.port()));
    // With 200 idle connections, i = 1, 3, ... 199 leaves 100 of them in the middle of a request
    // line.
    if (i % 2) idle.back()->send("GET /metr");
  }
  for (auto _ : state) {
    const auto answer = testing::plain_http_exchange(server.port(), kRequest + "\r\n");
    if (!answer || answer->status != 200) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_Scrape)->ArgName("idle")->Arg(0)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ScrapeWithLogin(benchmark::State& state) {
  campaign_desk::diag::set_stderr_enabled(false);
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return kText; }, MetricsServer::Limits{}, with_login());
  for (auto _ : state) {
    const auto answer = testing::plain_http_exchange(server.port(), kRequest + kAuthorization + "\r\n");
    if (!answer || answer->status != 200) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_ScrapeWithLogin)->Unit(benchmark::kMillisecond);

void BM_ScrapeOverTlsWithLogin(benchmark::State& state) {
  campaign_desk::diag::set_stderr_enabled(false);
  const testing::TempDir dir;
  const auto identity = campaign_desk::sandbox::generate_tls_identity();
  campaign_desk::sandbox::write_text_file(dir.path() + "/ca.crt", identity.ca_certificate_pem);
  campaign_desk::sandbox::write_text_file(dir.path() + "/server.crt", identity.server_certificate_pem);
  campaign_desk::sandbox::write_text_file(dir.path() + "/server.key", identity.server_private_key_pem);
  campaign_desk::app::MetricsWebConfig config;
  config.tls = campaign_desk::app::MetricsWebConfig::Tls{dir.path() + "/server.crt", dir.path() + "/server.key"};
  MetricsAccess access = campaign_desk::app::metrics_access(config);
  // The config carries only the TLS paths, so the login is added to the access afterwards.
  access.users = with_login().users;
  MetricsServer server(ListenAddress{"127.0.0.1", 0}, [] { return kText; }, MetricsServer::Limits{}, access);
  for (auto _ : state) {
    // A new client each time, so every iteration pays for a connection and a TLS handshake as well
    // as the scrape.
    testing::RawTlsClient client(server.port(), dir.path() + "/ca.crt");
    if (client.handshake()) state.SkipWithError("no handshake");
    client.send(kRequest + kAuthorization + "\r\n");
    if (client.read_answer().result_int() != 200) state.SkipWithError("no answer");
  }
}
BENCHMARK(BM_ScrapeOverTlsWithLogin)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
