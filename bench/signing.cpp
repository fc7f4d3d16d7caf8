// Cost of signing one REST request: the full header set of a typical quote
// order (two Ed25519 signatures, a UUID and a timestamp), and its parts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/diag_log.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/support/signer_with_token.h"

namespace {

using campaign_desk::StandXAuthFixed;

// A throwaway test key; the signer never signs in here.
constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
constexpr const char* kWallet = "0x2c7536E3605D9C16a7a3D7b1898e529396a65c23";
const std::string kNewOrderBody =
    R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.001","time_in_force":"gtc","reduce_only":false,"price":"97123.45"})";

StandXAuthFixed& signer() {
  static const std::unique_ptr<StandXAuthFixed> instance = [] {
    campaign_desk::diag::set_stderr_enabled(false);
    return campaign_desk::testing::signer_with_token(kWallet, kKey, "bench-token", std::nullopt,
                                                   campaign_desk::ExchangeSettings{});
  }();
  return *instance;
}

// What the REST client asks for on every new order; one signer shared by all
// threads, as the placement threads of one account share it.
void BM_GetAuthHeadersNewOrder(benchmark::State& state) {
  StandXAuthFixed& s = signer();
  for (auto _ : state) benchmark::DoNotOptimize(s.get_auth_headers(kNewOrderBody));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAuthHeadersNewOrder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetAuthHeadersNewOrder)->Unit(benchmark::kMicrosecond)->Threads(4)->UseRealTime();

// The two signatures alone, with the request id and timestamp given.
void BM_SignRequestDualFixed(benchmark::State& state) {
  StandXAuthFixed& s = signer();
  const std::string request_id = "2d3c1e0a-8b7f-4c2e-9a1d-0f5e6b7c8d9e";
  for (auto _ : state) benchmark::DoNotOptimize(s.sign_request_dual(kNewOrderBody, request_id, 1734230400123));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignRequestDualFixed)->Unit(benchmark::kMicrosecond);

// A GET: no body, so no signatures.
void BM_GetAuthHeadersNoBody(benchmark::State& state) {
  StandXAuthFixed& s = signer();
  for (auto _ : state) benchmark::DoNotOptimize(s.get_auth_headers());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAuthHeadersNoBody)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
