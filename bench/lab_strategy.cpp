// The strategy lab: the real engine on the in-process simulated exchange.
// - one set, 24 hours of market time, on one thread (goal: under 10 s of wall time);
// - a sweep of 48 sets of 24 hours each on 2 threads (goal: under 30 s on 2 cores;
//   bench/lab_sweep.py times it as the command runs it, pinned to two cores).
// Counters give market hours per wall second and the set's own figures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "lab/quiet_grinders.h"
#include "lab/strategy_run.h"
#include "lab/sweep.h"

namespace {

using namespace campaign_desk;
using namespace campaign_desk::lab;

// The strategy tab's defaults, as the headless runner hands them over.
Json default_settings() {
  return Json{{"bps_target", 5.0},        {"order_size", "0.0050"},      {"leverage", 10},
              {"reorder_interval", 0},    {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 300},
              {"reorder_delay", 30},      {"volatility_threshold", 6.0}};
}

void BM_LabOneDay(benchmark::State& state) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 24;
  conditions.market.volatility_bps = static_cast<double>(state.range(0));
  conditions.latency.median_ms = 50;
  StrategyFigures figures;
  for (auto _ : state) figures = run_strategy(default_settings(), conditions);
  const double hours = figures.exchange.seconds / 3600;
  state.counters["market_h_per_wall_s"] =
      benchmark::Counter(hours * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["requests_per_h"] = static_cast<double>(figures.exchange.requests) / hours;
  state.counters["fills_per_h"] = static_cast<double>(figures.exchange.fills) / hours;
  state.counters["points_per_h"] = figures.exchange.points / hours;
}
BENCHMARK(BM_LabOneDay)->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_LabSweep48(benchmark::State& state) {
  const QuietGrinders quiet;
  LabConditions conditions;
  conditions.hours = 24;
  conditions.latency.median_ms = 50;
  const std::vector<SweepAxis> axes = {parse_sweep_axis("bps_target=3,5,8,12"),
                                       parse_sweep_axis("price_adjust_threshold=0.5,1,2"),
                                       parse_sweep_axis("position_close_cooldown=0,60,300,900")};
  std::vector<Json> sets;
  for (const Json& overrides : sweep_grid(axes)) {
    Json set = default_settings();
    set.update(overrides);
    sets.push_back(std::move(set));
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_sets(sets, conditions, static_cast<unsigned>(state.range(0))));
  state.counters["sets"] = static_cast<double>(sets.size());
  state.counters["market_h_per_wall_s"] = benchmark::Counter(
      24.0 * static_cast<double>(sets.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LabSweep48)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
