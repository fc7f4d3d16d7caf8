// The sandbox exchange under load: signed new-order/cancel pairs from many
// concurrent clients (each its own signed-in account and keep-alive session),
// and the cost of one simulation step with many accounts quoting.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/console_output.h"
#include "common/json_forms.h"
#include "exchange/crypto/evm.h"
#include "exchange/http_client.h"
#include "exchange/standx_auth_fixed.h"
#include "sandbox/exchange_core.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/log_capture.h"

namespace {

using namespace campaign_desk;

std::string wallet_key(int index) {
  char key[67];
  std::snprintf(key, sizeof key, "0x%064x", 0x5000 + index);
  return key;
}

// One signed-in account with its own HTTP session.
struct BenchClient {
  BenchClient(const ExchangeSettings& settings, int index)
      : session(std::nullopt, settings),
        auth(crypto::evm_address(wallet_key(index)), wallet_key(index), std::nullopt, settings),
        origin(settings.perps_origin) {
    auth.authenticate();
  }

  bool post(const std::string& path, const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = origin + path;
    request.body = body;
    request.headers = auth.get_auth_headers(body);
    const HttpResponse response = session.perform(request);
    return response.status == 200 && response.body.find("\"code\":0") != std::string::npos;
  }

  // Places a resting bid far below the mark and cancels it by client order id.
  bool order_and_cancel(std::uint64_t n) {
    const std::string cl_ord_id = "bench-" + std::to_string(n);
    const bool placed = post("/api/new_order", R"({"symbol":"BTC-USD","side":"buy","order_type":"limit","qty":"0.001",)"
                                               R"("time_in_force":"gtc","reduce_only":false,"price":"50000.00","cl_ord_id":")" +
                                                   cl_ord_id + "\"}");
    return placed && post("/api/cancel_order", R"({"cl_ord_id":")" + cl_ord_id + "\"}");
  }

  HttpSession session;
  StandXAuthFixed auth;
  std::string origin;
  std::uint64_t sent = 0;
};

// Without the exchange's rate limits: the figures are the sandbox's own throughput.
sandbox::SandboxSettings unlimited_settings() {
  sandbox::SandboxSettings settings;
  settings.rate_limits.enabled = false;
  return settings;
}

struct Sandbox {
  Sandbox() : exchange(unlimited_settings()) {
    settings.perps_origin = exchange.perps_origin();
    settings.offchain_origin = exchange.offchain_origin();
    settings.ca_file = exchange.ca_file();
  }
  BenchClient& client(int index) {
    while (static_cast<int>(clients.size()) <= index) {
      ScopedPrintCapture quiet;
      clients.push_back(std::make_unique<BenchClient>(settings, static_cast<int>(clients.size())));
    }
    return *clients[static_cast<std::size_t>(index)];
  }
  sandbox::SandboxExchange exchange;
  ExchangeSettings settings;
  std::vector<std::unique_ptr<BenchClient>> clients;
};

Sandbox& sandbox_instance() {
  static Sandbox instance;
  return instance;
}

// Each iteration: every client sends `pairs` new-order/cancel pairs, all
// clients at once. Reports HTTP requests per second over the whole iteration.
void BM_OrderCancelPairs(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  constexpr int kPairs = 25;
  Sandbox& box = sandbox_instance();
  for (int i = 0; i < clients; ++i) box.client(i);  // signed in before timing
  std::atomic<std::uint64_t> failures{0};
  const auto run_round = [&](int pairs) {
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        BenchClient& client = box.client(i);
        for (int pair = 0; pair < pairs; ++pair)
          if (!client.order_and_cancel(client.sent++)) ++failures;
      });
    }
    for (auto& thread : threads) thread.join();
  };
  run_round(1);  // every client's connection open and warm before timing
  const std::uint64_t connections_before = box.exchange.perps_server().connections_accepted();
  std::uint64_t requests = 0;
  for (auto _ : state) {
    run_round(kPairs);
    requests += static_cast<std::uint64_t>(clients) * kPairs * 2;
  }
  state.counters["requests_per_second"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures.load());
  // New connections while timing: 0 when every client kept its connection alive.
  state.counters["new_connections"] =
      static_cast<double>(box.exchange.perps_server().connections_accepted() - connections_before);
}
BENCHMARK(BM_OrderCancelPairs)->Arg(1)->Arg(8)->Arg(32)->Arg(128)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One second of simulated time with `accounts` accounts each quoting a bid
// and an ask: rewards accrual and the fill check for every account.
void BM_SimulationStep(benchmark::State& state) {
  sandbox::SandboxSettings settings;
  settings.clock = sandbox::ClockMode::manual;
  sandbox::ExchangeCore core(settings);
  for (int i = 0; i < state.range(0); ++i) {
    auto account = core.open_account(crypto::evm_address(wallet_key(i)));
    for (const auto side : {sandbox::Side::buy, sandbox::Side::sell}) {
      sandbox::NewOrder order;
      order.symbol = "BTC-USD";
      order.side = side;
      order.price_units = side == sandbox::Side::buy ? 9'995'000 : 10'005'000;
      order.qty_units = 5;
      core.change_account(*account, [&](sandbox::AccountBook& book, auto* events) {
        return core.trading().submit(book, order, core.next_order_id(), core.clock().now(), events);
      });
    }
  }
  double now = core.simulated_until();
  for (auto _ : state) core.advance_to(now += 1.0);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SimulationStep)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
