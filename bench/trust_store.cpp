// What trusting the exchange costs per TLS connection: the process's shared
// trust store against the former way, a CA bundle (system CAs plus the extra
// CA) given to each connection, which parses the whole bundle every time.
//
//   BM_FreshConnection/*   CPU of one request on a connection of its own (a
//                          campaign query); the server runs on other threads
//   BM_KeptConnections/*   memory held per open connection (20 sessions of
//                          one account's kind, each with its connection open)
//   BM_StreamTlsContext/*  CPU and memory of a stream's TLS context (the
//                          former way: OpenSSL's default paths plus the CA file)
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/asio/ssl/context.hpp>
#include <fstream>

#include "common/diag_log.h"
#include "common/file_text.h"
#include "exchange/http_client.h"
#include "exchange/trust_store.h"
#include "sandbox/https_server.h"
#include "sandbox/tls_certificates.h"

namespace {

using namespace campaign_desk;

constexpr int kKeptConnections = 20;

struct Loopback {
  Loopback() {
    const sandbox::TlsIdentity identity = sandbox::generate_tls_identity();
    settings.ca_file = "/tmp/campaign_desk_bench_trust_ca.pem";
    sandbox::write_text_file(settings.ca_file, identity.ca_certificate_pem);
    server = std::make_unique<sandbox::HttpsServer>(
        identity, [](const sandbox::RecordedRequest&) { return sandbox::Reply::json(200, R"({"code":0})"); },
        sandbox::HttpsServer::Options{"127.0.0.1", 0, false});
    settings.perps_origin = server->origin();
    settings.offchain_origin = server->origin();
    request.url = server->origin() + "/api/maker/uptime";
  }
  ExchangeSettings settings;
  std::unique_ptr<sandbox::HttpsServer> server;
  HttpRequest request;
};

Loopback& loopback() {
  static Loopback instance;
  return instance;
}

// The bundle each connection used to parse: the system's CAs plus the extra CA.
const std::string& per_connection_bundle() {
  static const std::string bundle = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return read_file_text(info->cainfo).value_or("") + "\n" + read_file_text(loopback().settings.ca_file).value_or("");
  }();
  return bundle;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The former way: the whole bundle handed to the handle, parsed per connection.
// Returns the handle, its connection still open unless reuse is forbidden.
CURL* request_with_own_bundle(CURL* handle, bool forbid_reuse) {
  curl_blob blob{const_cast<char*>(per_connection_bundle().data()), per_connection_bundle().size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(handle, CURLOPT_URL, loopback().request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, forbid_reuse ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  if (curl_easy_perform(handle) != CURLE_OK) throw std::runtime_error("baseline request failed");
  return handle;
}

struct MemoryUse {
  double resident_bytes;
  double heap_bytes;

  static MemoryUse now() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    const struct mallinfo2 heap = mallinfo2();
    return {static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)),
            static_cast<double>(heap.uordblks + heap.hblkhd)};
  }
};

void report_per_connection(benchmark::State& state, MemoryUse before, MemoryUse after) {
  state.counters["rss_per_connection_kB"] = (after.resident_bytes - before.resident_bytes) / kKeptConnections / 1024;
  state.counters["heap_per_connection_kB"] = (after.heap_bytes - before.heap_bytes) / kKeptConnections / 1024;
}

void BM_FreshConnection_SharedStore(benchmark::State& state) {
  perform_once(loopback().request, std::nullopt, loopback().settings);  // the store exists from here on
  for (auto _ : state) benchmark::DoNotOptimize(perform_once(loopback().request, std::nullopt, loopback().settings));
}
BENCHMARK(BM_FreshConnection_SharedStore)->Unit(benchmark::kMillisecond);

void BM_FreshConnection_BundlePerConnection(benchmark::State& state) {
  for (auto _ : state) curl_easy_cleanup(request_with_own_bundle(curl_easy_init(), true));
}
BENCHMARK(BM_FreshConnection_BundlePerConnection)->Unit(benchmark::kMillisecond);

void BM_KeptConnections_SharedStore(benchmark::State& state) {
  const auto store = TrustStore::for_extra_ca(loopback().settings.ca_file);  // made once, as by the first login
  for (auto _ : state) {
    std::vector<std::unique_ptr<HttpSession>> sessions;
    malloc_trim(0);
    const MemoryUse before = MemoryUse::now();
    for (int i = 0; i < kKeptConnections; ++i) {
      sessions.push_back(std::make_unique<HttpSession>(std::nullopt, loopback().settings));
      sessions.back()->perform(loopback().request);
    }
    report_per_connection(state, before, MemoryUse::now());
  }
}
BENCHMARK(BM_KeptConnections_SharedStore)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_KeptConnections_BundlePerConnection(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<CURL*> handles;
    malloc_trim(0);
    const MemoryUse before = MemoryUse::now();
    for (int i = 0; i < kKeptConnections; ++i) handles.push_back(request_with_own_bundle(curl_easy_init(), false));
    report_per_connection(state, before, MemoryUse::now());
    for (CURL* handle : handles) curl_easy_cleanup(handle);
  }
}
BENCHMARK(BM_KeptConnections_BundlePerConnection)->Iterations(1)->Unit(benchmark::kMillisecond);

using TlsContext = std::unique_ptr<boost::asio::ssl::context>;

// CPU per context, and the memory of kKeptConnections contexts held at once.
template <typename MakeContext>
void stream_contexts(benchmark::State& state, MakeContext make) {
  {
    std::vector<TlsContext> held;
    malloc_trim(0);
    const MemoryUse before = MemoryUse::now();
    for (int i = 0; i < kKeptConnections; ++i) held.push_back(make());
    report_per_connection(state, before, MemoryUse::now());
  }
  for (auto _ : state) benchmark::DoNotOptimize(make());
}

void BM_StreamTlsContext_SharedStore(benchmark::State& state) {
  const auto store = TrustStore::for_extra_ca(loopback().settings.ca_file);
  stream_contexts(state, [] {
    auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    TrustStore::for_extra_ca(loopback().settings.ca_file)->use_in(context->native_handle());
    return context;
  });
}
BENCHMARK(BM_StreamTlsContext_SharedStore)->Unit(benchmark::kMicrosecond);

void BM_StreamTlsContext_DefaultPathsPerContext(benchmark::State& state) {
  stream_contexts(state, [] {
    auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    context->load_verify_file(loopback().settings.ca_file);
    return context;
  });
}
BENCHMARK(BM_StreamTlsContext_DefaultPathsPerContext)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  diag::set_stderr_enabled(false);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
