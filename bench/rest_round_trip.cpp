// Signed REST requests to a loopback HTTPS server through one client session:
// requests per second on one and on two threads, and how many connections the
// server saw (one per concurrent thread when connections are reused).
#include <benchmark/benchmark.h>

#include <atomic>

#include "common/diag_log.h"
#include "exchange/standx_api.h"
#include "sandbox/https_server.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/signer_with_token.h"

namespace {

using namespace campaign_desk;

// Holds what the signed requests need: an HTTPS server that gives one fixed success reply, its CA
// file, and a signer whose two origins both point at that server. The server is started before the
// settings are filled, because its origin is known only then. BM_SignedRoundTrip sends through one
// StandXAPI shared by its threads and compares the server's count of accepted connections before
// and after.
struct Loopback {
  Loopback() {
    const sandbox::TlsIdentity identity = sandbox::generate_tls_identity();
    ca_file = "/tmp/campaign_desk_bench_ca.pem";
    sandbox::write_text_file(ca_file, identity.ca_certificate_pem);
    server = std::make_unique<sandbox::HttpsServer>(
        identity, [](const sandbox::RecordedRequest&) { return sandbox::Reply::json(200, R"({"code":0,"message":"success"})"); },
        sandbox::HttpsServer::Options{"127.0.0.1", 0, false});
    ExchangeSettings settings;
    settings.perps_origin = server->origin();
    settings.offchain_origin = server->origin();
    settings.ca_file = ca_file;
    auth = campaign_desk::testing::signer_with_token("0x2c7536E3605D9C16a7a3D7b1898e529396a65c23",
                                                   "4c0ab6625fdd4b97f9725e3f91fdaabefeb6d482746a4af40f53399132fc61c1",
                                                   "bench-token", std::nullopt, settings);
  }
  std::string ca_file;
  std::unique_ptr<sandbox::HttpsServer> server;
  std::shared_ptr<StandXAuthFixed> auth;
};

// Built on the first call and kept for later runs, so the accepted count keeps growing; hence
// connections_before.
Loopback& loopback() {
  static Loopback instance;
  return instance;
}

std::unique_ptr<StandXAPI> client;
std::uint64_t connections_before = 0;

void BM_SignedRoundTrip(benchmark::State& state) {
  // The benchmark threads meet at the start and end of the timed loop, so thread 0 can replace the
  // client before it and read the counter after it.
  if (state.thread_index() == 0) {
    client = std::make_unique<StandXAPI>(loopback().auth);  // a fresh session: no open connections yet
    connections_before = loopback().server->connections_accepted();
  }
  for (auto _ : state) benchmark::DoNotOptimize(client->set_leverage(10, "BTC-USD"));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["connections"] =
        static_cast<double>(loopback().server->connections_accepted() - connections_before);
  }
}
// Wall time, since the threads spend much of a round trip waiting on sockets.
BENCHMARK(BM_SignedRoundTrip)->Threads(1)->Threads(2)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  diag::set_stderr_enabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
