// The quoting engine on a fake exchange:
// - placement latency with real per-order delays, against one order alone
//   (both sides in flight together: the ratio should stay near 1, not 2);
// - CPU time of one pass of the loop with instant answers and sleeps;
// - heap bytes one constructed grinder takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/dual_campaign_grinder.h"

// ---- heap accounting for the memory figure ---------------------------------------------

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_allocated_bytes{0};
std::atomic<std::size_t> g_allocations{0};

void* counted_allocation(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace campaign_desk;

// A healthy exchange answering at once, except create_order, which takes
// `order_latency` of real time.
class BenchExchange final : public ExchangeClient {
 public:
  std::chrono::milliseconds order_latency{0};
  bool accept_orders = true;

  SymbolPrice get_symbol_price(const std::string&) override { return parse_symbol_price({{"mark_price", "100000"}}); }
  Balance get_balance() override { return parse_balance({{"cross_available", "1000"}}); }
  LeverageAnswer set_leverage(int, const std::string&) override { return parse_leverage_answer({{"code", 0}}); }
  Positions get_positions(const std::string&) override { return parse_positions(Json::array()); }
  OpenOrders get_open_orders(const std::string&) override { return parse_open_orders({{"result", Json::array()}}); }
  OrderAnswer create_order(const OrderRequest&) override {
    if (order_latency.count() > 0) std::this_thread::sleep_for(order_latency);
    return parse_order_answer(accept_orders ? Json{{"code", 0}} : Json{{"code", 1}, {"message", "rejected"}});
  }
  CancelAnswer cancel_all_orders(const std::string&) override { return parse_cancel_answer(Json::array()); }
  CancelAnswer cancel_order(const std::string&, std::int64_t) override {
    return parse_cancel_answer(Json{{"code", 0}});
  }
  OrderAnswer close_position(const std::string&, const std::optional<std::string>&) override {
    return parse_order_answer(Json::object());
  }
  MakerPoints get_maker_points() override { return parse_maker_points({{"maker_point", 1}}); }
  MakerHours get_maker_hours() override { return parse_maker_hours({{"total_eligible_hours", 1.0}}); }
};

// Virtual time whose sleeps return at once; calls `on_sleep` after each.
class InstantClock final : public Clock {
 public:
  double wall_time() override { return 1.7e9 + static_cast<double>(elapsed_ns_.load()) / 1e9; }
  std::chrono::nanoseconds monotonic() override { return std::chrono::nanoseconds(elapsed_ns_.load()); }
  void sleep(double seconds, std::stop_token stop) override {
    if (stop.stop_requested()) return;
    elapsed_ns_ += static_cast<std::int64_t>(seconds * 1e9);
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;

 private:
  std::atomic<std::int64_t> elapsed_ns_{0};
};

void quiet_logs() {
  diag::set_stderr_enabled(false);
  set_print_receiver([](const std::string&) {});
}

// Wall time of one two-sided placement when each order takes `latency` ms,
// and its ratio to the latency of one order.
void BM_PlacementLatency(benchmark::State& state) {
  quiet_logs();
  auto exchange = std::make_shared<BenchExchange>();
  exchange->order_latency = std::chrono::milliseconds(state.range(0));
  DualCampaignGrinder grinder(exchange, "bench", std::make_shared<InstantClock>());
  grinder.set_log_callback([](const std::string&) {});
  double total_seconds = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(grinder.place_dual_orders());
    total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  const double single = static_cast<double>(state.range(0)) / 1000;
  state.counters["ratio_to_one_order"] = total_seconds / static_cast<double>(state.iterations()) / single;
}
BENCHMARK(BM_PlacementLatency)->Arg(50)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// CPU time per pass of the loop. `steady`: quotes rest, no drift (probe,
// position, drift price). Otherwise every order is rejected, so every pass
// runs a full placement with its two threads.
void run_passes(benchmark::State& state, bool steady) {
  quiet_logs();
  auto exchange = std::make_shared<BenchExchange>();
  exchange->accept_orders = steady;
  auto clock = std::make_shared<InstantClock>();
  DualCampaignGrinder grinder(exchange, "bench", clock);
  grinder.set_log_callback([](const std::string&) {});
  constexpr int kPasses = 1000;
  std::int64_t passes = 0;
  for (auto _ : state) {
    int seen = 0;
    clock->on_sleep = [&] {
      if (++seen == kPasses) grinder.stop();
    };
    grinder.start();
    grinder.join_worker();
    passes += kPasses;
  }
  state.SetItemsProcessed(passes);
  state.counters["cpu_us_per_pass"] = benchmark::Counter(static_cast<double>(passes) * 1e-6,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PassSteadyQuotes(benchmark::State& state) { run_passes(state, true); }
void BM_PassWithPlacement(benchmark::State& state) { run_passes(state, false); }
BENCHMARK(BM_PassSteadyQuotes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PassWithPlacement)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Heap bytes allocated per constructed grinder, and bytes still held per
// grinder while 1000 of them live.
void BM_GrinderMemory(benchmark::State& state) {
  quiet_logs();
  auto exchange = std::make_shared<BenchExchange>();
  (void)diag::logger(diag::kGrinderLogger);  // the shared logger exists before counting
  constexpr int kGrinders = 1000;
  std::size_t bytes = 0;
  std::size_t allocations = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<DualCampaignGrinder>> grinders;
    grinders.reserve(kGrinders);
    g_allocated_bytes = 0;
    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < kGrinders; ++i) grinders.push_back(std::make_unique<DualCampaignGrinder>(exchange, "account-name"));
    g_counting = false;
    bytes = g_allocated_bytes;
    allocations = g_allocations;
  }
  state.counters["bytes_per_grinder"] = static_cast<double>(bytes) / kGrinders;
  state.counters["allocations_per_grinder"] = static_cast<double>(allocations) / kGrinders;
  state.counters["sizeof_handle"] = sizeof(DualCampaignGrinder);
}
BENCHMARK(BM_GrinderMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
