// The lab against the real thing: the same settings and the same scripted
// price path, once with the real REST client over HTTPS against the
// in-process sandbox in real time, once in the lab at the latency the first
// run met. Fills and points must agree within 5 %; in one-side re-quoting
// the quotes sent must agree too; over several fills, what the lab reports a
// fill costs must agree within 5 % with what the real run's ledger made of
// its fills.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console_output.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/standx_api.h"
#include "lab/quiet_grinders.h"
#include "lab/strategy_run.h"
#include "sandbox/sandbox_exchange.h"

namespace campaign_desk::lab {
namespace {

using namespace std::chrono_literals;

constexpr const char* kWalletKey = "0x000000000000000000000000000000000000000000000000000000000000f1de";
constexpr double kSeconds = 25;  // long enough that one tick of phase moves the points by well under 5 %

// Still at 100000 for three seconds, then a 10 bps drop within one tick that
// fills the bid, then still again while the grinder hedges, waits and quotes
// anew. The drop falls between two passes (they start about every two
// seconds), so that the sandbox's tick phase, which the lab cannot share,
// changes only when within its 100 ms the fill happens.
const std::vector<PricePoint> kPath = {{0, 100000}, {3.0, 100000}, {3.1, 99900}, {kSeconds + 5, 99900}};

Json strategy() {
  return Json{{"bps_target", 5.0},     {"order_size", "0.0100"},        {"leverage", 10},
              {"reorder_interval", 0}, {"price_adjust_threshold", 1.0}, {"position_close_cooldown", 0},
              {"reorder_delay", 0},    {"volatility_threshold", 6.0}};
}

struct Outcome {
  double seconds = 0;
  double latency_ms = 0;
  std::int64_t fills = 0;
  std::int64_t hedges = 0;
  double points = 0;  // as shown
  // The grinder's ledger: its hedged fills and what they cost (fees at the
  // documented rates less the realised result).
  std::int64_t costed_fills = 0;
  double ledger_cost_usd = 0;
};

struct Comparison {
  Outcome real;
  StrategyFigures lab;
  std::int64_t real_quotes = 0;
  std::string summary;
};

Comparison run_both_ways(const Json& strategy, const std::vector<PricePoint>& price_path, double seconds) {
  const QuietGrinders quiet;
  sandbox::SandboxSettings settings;
  settings.volatility_bps = 0;
  sandbox::SandboxExchange exchange(settings);
  exchange.set_mark_price("BTC-USD", 100000.0);
  ExchangeSettings client_settings;
  client_settings.perps_origin = exchange.perps_origin();
  client_settings.offchain_origin = exchange.offchain_origin();
  client_settings.ca_file = exchange.ca_file();
  const std::string address = crypto::evm_address(kWalletKey);
  auto auth = std::make_shared<StandXAuthFixed>(address, kWalletKey, std::nullopt, client_settings);
  auth->authenticate();
  auto api = std::make_shared<StandXAPI>(auth);

  Comparison comparison;
  Outcome& real = comparison.real;
  {
    DualCampaignGrinder grinder(api, "real");
    grinder.set_log_callback([](const std::string&) {});
    grinder.update_settings(strategy);
    std::vector<sandbox::PricePathPoint> path;
    for (const auto& point : price_path)
      if (point.seconds > 0) path.push_back({point.seconds, point.price});
    exchange.script_price_path("BTC-USD", path);
    const auto started = std::chrono::steady_clock::now();
    const double start_time = exchange.now();
    grinder.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const sandbox::AccountSnapshot account = exchange.account(address).value();
    // The lab runs as long as this run did, to its last tick.
    real.seconds =
        std::floor(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 10) / 10;
    grinder.stop();
    grinder.join_worker();
    const GrinderActivity activity = grinder.activity();
    real.costed_fills = activity.costed_fills;
    real.ledger_cost_usd = activity.cost_usd;
    real.points = account.maker_points() / 1e6;
    for (const auto& order : account.closed_orders)
      if (order.filled_units > 0) ++(order.reduce_only ? real.hedges : real.fills);
    double first_quote = seconds;
    for (const auto* orders : {&account.closed_orders, &account.open_orders})
      for (const auto& order : *orders)
        if (!order.reduce_only) {
          ++comparison.real_quotes;
          first_quote = std::min(first_quote, order.created_at - start_time);
        }
    // The latency the run met: its first quote reached the exchange after the
    // leverage, the price probe, both campaign figures, the position, the open
    // orders, the balance and half of its own request (the campaign queries
    // open fresh connections, so this is more than a kept-alive request takes).
    real.latency_ms = first_quote / 7.5 * 1000;
  }

  LabConditions conditions;
  conditions.hours = real.seconds / 3600;
  conditions.market.path = std::make_shared<PricePath>(price_path);
  conditions.latency.median_ms = real.latency_ms;
  comparison.lab = run_strategy(strategy, conditions);
  const StrategyFigures& lab = comparison.lab;

  comparison.summary = fmt::format(
      "{} s, latency {:.2f} ms; real: {} fills, {} hedges, {} quotes, {:.4f} points, ledger ${:.4f} for {} fills; "
      "lab: {} fills, {} hedges, {} quotes, {:.4f} points, realised ${:.4f}",
      real.seconds, real.latency_ms, real.fills, real.hedges, comparison.real_quotes, real.points,
      real.ledger_cost_usd, real.costed_fills, lab.exchange.fills, lab.exchange.hedges, lab.exchange.quotes,
      lab.exchange.points, lab.exchange.realised_pnl);
  std::cout << comparison.summary << std::endl;
  return comparison;
}

bool points_agree(const Comparison& comparison) {
  return std::abs(comparison.lab.exchange.points - comparison.real.points) <= 0.05 * comparison.real.points;
}

// What a fill cost: the real run's by its ledger, the lab's by the cash its
// simulated account lost (fees and hedging). Nothing without a fill.
std::optional<double> real_cost_per_fill(const Comparison& comparison) {
  const Outcome& real = comparison.real;
  if (real.costed_fills == 0) return std::nullopt;
  return real.ledger_cost_usd / static_cast<double>(real.costed_fills);
}
std::optional<double> lab_cost_per_fill(const Comparison& comparison) {
  const ExchangeTally& lab = comparison.lab.exchange;
  if (lab.fills == 0) return std::nullopt;
  return -lab.realised_pnl / static_cast<double>(lab.fills);
}

bool cost_per_fill_agrees(const Comparison& comparison) {
  const auto real = real_cost_per_fill(comparison);
  const auto lab = lab_cost_per_fill(comparison);
  return real && lab && std::abs(*lab - *real) <= 0.05 * std::abs(*real);
}

// The real run's timing is the machine's: under heavy load (a sanitizer's
// build, other suites) a pass can start late enough to move its points past
// the tolerance, or a hedge late enough to meet the next move. A second run
// decides then; the first one's figures stay in the trace. Fills, hedges and
// quotes never depend on it.
Comparison run_both_ways_twice_at_most(const Json& strategy, const std::vector<PricePoint>& price_path, double seconds,
                                       const std::function<bool(const Comparison&)>& agrees = points_agree) {
  Comparison first = run_both_ways(strategy, price_path, seconds);
  if (agrees(first)) return first;
  Comparison second = run_both_ways(strategy, price_path, seconds);
  second.summary = "first run: " + first.summary + "; second run: " + second.summary;
  return second;
}

TEST(LabFidelity, FillsAndPointsMatchTheSandboxOverHttps) {
  const Comparison comparison = run_both_ways_twice_at_most(strategy(), kPath, kSeconds);
  const Outcome& real = comparison.real;
  const StrategyFigures& lab = comparison.lab;
  SCOPED_TRACE(comparison.summary);
  ASSERT_GE(real.fills, 1) << "the path fills the bid";
  EXPECT_EQ(lab.exchange.fills, real.fills);
  EXPECT_EQ(lab.exchange.hedges, real.hedges);
  ASSERT_GT(real.points, 0);
  EXPECT_NEAR(lab.exchange.points, real.points, 0.05 * real.points);
}

// Up 4 bps between two passes: with a target of 8 and a threshold of 3 only
// the bid leaves its band and is replaced (new, then the old cancelled by
// its id); up 6 more later, the mark passes the ask, which fills and is
// hedged, and both go again around the new mark. Longer than the run
// above: the pass phase the hedge meets, which the lab cannot share, moves
// its points by about a side-second, and after the extra requests of the
// re-quote it differs more.
constexpr double kSideSeconds = 25;
const std::vector<PricePoint> kSidePath = {{0, 100000},   {3.0, 100000}, {3.1, 100040},
                                           {9.0, 100040}, {9.1, 100100}, {kSideSeconds + 5, 100100}};

TEST(LabFidelity, OneSideReQuotesMatchTheSandboxOverHttps) {
  Json side_strategy = strategy();
  side_strategy["bps_target"] = 8.0;
  side_strategy["price_adjust_threshold"] = 3.0;
  side_strategy["requote_one_side"] = true;
  const Comparison comparison = run_both_ways_twice_at_most(side_strategy, kSidePath, kSideSeconds);
  const Outcome& real = comparison.real;
  const StrategyFigures& lab = comparison.lab;
  SCOPED_TRACE(comparison.summary);
  // Two, the replaced bid, two after the hedge.
  EXPECT_EQ(comparison.real_quotes, 5);
  EXPECT_EQ(lab.exchange.quotes, comparison.real_quotes);
  ASSERT_GE(real.fills, 1) << "the path fills the ask";
  EXPECT_EQ(lab.exchange.fills, real.fills);
  EXPECT_EQ(lab.exchange.hedges, real.hedges);
  ASSERT_GT(real.points, 0);
  EXPECT_NEAR(lab.exchange.points, real.points, 0.05 * real.points);
}

// Down through the bid, up through the ask of the quotes made around the
// lower mark, down again: three fills and three hedges, 6 s apart, each
// hedge long done (about two passes) before the next move and the last one
// well before the end. Every hedge meets a still mark, so what a fill costs
// does not hang on when the pass came.
constexpr double kCostSeconds = 25;
const std::vector<PricePoint> kThroughTheQuotes = {{0, 100000},  {3.0, 100000},  {3.1, 99900},
                                                   {9.0, 99900}, {9.1, 100000},  {15.0, 100000},
                                                   {15.1, 99900}, {kCostSeconds + 5, 99900}};

TEST(LabFidelity, WhatAFillCostsMatchesTheLedgerOfTheSandboxRun) {
  const Comparison comparison =
      run_both_ways_twice_at_most(strategy(), kThroughTheQuotes, kCostSeconds, cost_per_fill_agrees);
  const Outcome& real = comparison.real;
  SCOPED_TRACE(comparison.summary);
  ASSERT_GE(real.fills, 3) << "the path moves through the quotes three times";
  EXPECT_EQ(real.costed_fills, real.fills) << "the ledger costs every fill the run hedged";
  EXPECT_EQ(comparison.lab.exchange.fills, real.fills);
  const auto real_cost = real_cost_per_fill(comparison);
  const auto lab_cost = lab_cost_per_fill(comparison);
  ASSERT_TRUE(real_cost && lab_cost);
  // A fill of 0.01 BTC 5 bps from the mark, hedged 10 bps beyond: about $0.50
  // lost on the price and $0.50 of fees.
  EXPECT_GT(*real_cost, 0.5);
  EXPECT_NEAR(*lab_cost, *real_cost, 0.05 * *real_cost);
}

}  // namespace
}  // namespace campaign_desk::lab
