#include "lab/strategy_run.h"

#include <cmath>
#include <stdexcept>

#include "common/number_text.h"
#include "engine/dual_campaign_grinder.h"
#include "lab/virtual_clock.h"
#include "sandbox/exchange_core.h"

namespace campaign_desk::lab {
namespace {

// 2026-01-01 00:00 UTC: a whole hour, so that every simulated hour is a clock
// hour whose maker hours settle within the run.
constexpr double kStartTime = 1'767'225'600.0;
constexpr std::uint64_t kLatencyStream = 0x9e3779b97f4a7c15ULL;  // latencies draw apart from the walk

std::shared_ptr<sandbox::ExchangeCore> make_core(const LabConditions& conditions) {
  sandbox::SandboxSettings settings;
  settings.seed = conditions.market.seed;
  settings.volatility_bps = conditions.market.volatility_bps;
  settings.starting_balance = conditions.starting_balance;
  settings.symbols = {sandbox::default_symbols().front()};  // BTC-USD, the grinder's market
  settings.clock = sandbox::ClockMode::manual;
  settings.manual_start_time = kStartTime;
  // The exchange moves the core one tick at a time; a larger step bound keeps
  // each tick one step, so the walk draws once per tick whatever the run does.
  settings.manual_step_seconds = conditions.tick_seconds * 1.5;
  settings.request_log_limit = 0;
  auto core = std::make_shared<sandbox::ExchangeCore>(std::move(settings));
  if (const auto path = conditions.market.path) {
    sandbox::Market& market = *core->markets().all().front();
    market.set_mark(market.to_units(path->price_at(0)));
    market.follow([path](double time) { return path->price_at(time - kStartTime); });
  }
  return core;
}

}  // namespace

PricePath random_walk_path(const LabConditions& conditions) {
  LabConditions walk = conditions;
  walk.market.path.reset();
  auto core = make_core(walk);
  const sandbox::Market& market = *core->markets().all().front();
  const auto ticks = static_cast<std::int64_t>(std::llround(conditions.hours * 3600 / conditions.tick_seconds));
  std::vector<PricePoint> points;
  points.reserve(static_cast<std::size_t>(ticks) + 1);
  points.push_back({0, market.price(market.mark_units())});
  for (std::int64_t tick = 1; tick <= ticks; ++tick) {
    const double seconds = static_cast<double>(tick) * conditions.tick_seconds;
    core->advance_to(kStartTime + seconds);
    points.push_back({seconds, market.price(market.mark_units())});
  }
  return PricePath(std::move(points));
}

StrategyFigures run_strategy(const Json& settings, const LabConditions& conditions, std::atomic<double>* progress,
                             std::stop_token stop) {
  if (!(conditions.hours > 0)) throw std::invalid_argument("a lab run needs some hours of market time");
  if (!(conditions.tick_seconds > 0)) throw std::invalid_argument("the market's tick must be above 0");

  auto core = make_core(conditions);
  auto clock = std::make_shared<VirtualClock>(kStartTime);
  SimulatedExchangeSettings exchange_settings;
  exchange_settings.latency = conditions.latency;
  exchange_settings.latency_seed = conditions.market.seed ^ kLatencyStream;
  exchange_settings.tick_seconds = conditions.tick_seconds;
  auto exchange = std::make_shared<SimulatedExchange>(core, clock, exchange_settings);
  const double end = std::round(conditions.hours * 3600 / conditions.tick_seconds) * conditions.tick_seconds;
  exchange->close_tally_at(end);

  StrategyFigures figures;
  DualCampaignGrinder grinder(exchange, "lab", clock);
  grinder.set_log_callback([](const std::string&) {});
  grinder.silence_output();
  // Where stacks cannot switch quietly the placement threads serve, with the
  // same figures.
  if (SideFibers::quiet_in_this_build())
    grinder.set_side_by_side(
        [&exchange = *exchange](const auto& buy, const auto& sell) { exchange.run_side_by_side(buy, sell); });
  grinder.update_settings(settings);
  const GrinderSettingsValues applied = grinder.settings();
  const double size = parse_decimal(applied.order_size).value_or(0);
  if (size > 0) {
    IdealMeasure measure;
    measure.order_size = size;
    measure.pauses.quiet_seconds = static_cast<double>(applied.position_close_cooldown);
    measure.pauses.volatility_threshold_bps = applied.volatility_threshold;
    measure.pauses.reorder_delay_seconds = static_cast<double>(applied.reorder_delay);
    measure.run_state = [&grinder] { return grinder.state(); };
    exchange->measure_ideal(std::move(measure));
  }

  // Between passes (after every sleep): the guard's openings, the progress,
  // and the stop once the hours are done.
  double guard_until = 0;
  bool stop_sent = false;
  clock->set_after_sleep([&] {
    const double elapsed = clock->elapsed();
    const GrinderRunState state = grinder.state();
    if (state.circuit_breaker_until > 0 && state.circuit_breaker_until != guard_until) {
      guard_until = state.circuit_breaker_until;
      if (guard_until - kStartTime <= end + 60) ++figures.guard_trips;  // opened before the end (it lasts 60 s)
    }
    if (progress) progress->store(std::min(1.0, elapsed / end), std::memory_order_relaxed);
    if (!stop_sent && (elapsed >= end || stop.stop_requested())) {
      stop_sent = true;
      figures.cancelled = elapsed < end;
      grinder.stop();
    }
  });
  grinder.start();
  grinder.join_worker();
  clock->set_after_sleep(nullptr);

  figures.stopped_early = !stop_sent;
  if (!figures.cancelled) exchange->run_market_to(end);
  figures.exchange = exchange->tally();
  figures.ideal_points_per_hour = 2 * size * core->settings().rewards.points_per_btc_hour / 1e6;
  if (progress) progress->store(1.0, std::memory_order_relaxed);
  return figures;
}

}  // namespace campaign_desk::lab
