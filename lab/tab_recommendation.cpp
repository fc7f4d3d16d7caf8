/*
 * Chooses the market for a recommendation from the recorded marks, then runs a sweep on it once
 * per seed and ranks the mean rows. recommendation_market falls back in two stages, from the
 * recorded path to a walk at the measured volatility and then to one at the default. Its result
 * goes into recommend, which replaces the seed in a copy of the conditions for each run.
 */
#include "lab/tab_recommendation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lab/sweep.h"

namespace campaign_desk::lab {
namespace {

constexpr std::size_t kLeastSteps = 10;

}  // namespace

std::optional<double> measured_volatility_bps(const std::vector<PricePoint>& marks, double max_gap_seconds) {
  double squares = 0;
  double seconds = 0;
  std::size_t steps = 0;
  for (std::size_t i = 1; i < marks.size(); ++i) {
    const double step = marks[i].seconds - marks[i - 1].seconds;
    // A skipped pair adds neither its return nor its time, so gaps in the recording do not dilute
    // the figure.
    if (step <= 0 || step > max_gap_seconds || marks[i - 1].price <= 0 || marks[i].price <= 0) continue;
    const double log_return = std::log(marks[i].price / marks[i - 1].price);
    squares += log_return * log_return;
    seconds += step;
    ++steps;
  }
  // Prices that never moved also count as unmeasured, which sends the caller to its default
  // volatility. Otherwise ten one-second steps with a log return of 0.0001 each give sqrt(1e-7 /
  // 10) * 1e4 = 1.
  if (steps < kLeastSteps || squares <= 0) return std::nullopt;
  return std::sqrt(squares / seconds) * 1e4;
}

RecommendationMarket recommendation_market(const std::vector<PricePoint>& marks, const RecommendationPolicy& policy) {
  RecommendationMarket market;
  market.marks = marks.size();
  market.conditions.latency = policy.latency;
  market.conditions.market.seed = policy.seeds.empty() ? 1 : policy.seeds.front();
  std::optional<PriceStretch> stretch;
  try {
    stretch = latest_price_stretch(marks, kLongestMarkGap, policy.window_hours * 3600);
  } catch (const PricePathError&) {
    // fewer than two marks in one stretch: nothing recorded to follow
  }
  // Filled in even when the stretch proves too short below, so the result still tells how much was
  // recorded.
  if (stretch) {
    market.recorded_hours = stretch->path.span_seconds() / 3600;
    market.first_time = stretch->first_time;
  }
  if (stretch && market.recorded_hours >= policy.least_recorded_hours) {
    market.source = RecommendationSource::recorded;
    market.conditions.hours = market.recorded_hours;
    market.conditions.market.path = std::make_shared<PricePath>(std::move(stretch->path));
    return market;
  }
  market.conditions.hours = policy.walk_hours;
  const std::optional<double> measured = measured_volatility_bps(marks, kLongestMarkGap);
  market.source = measured ? RecommendationSource::measured_walk : RecommendationSource::default_walk;
  market.conditions.market.volatility_bps = measured.value_or(policy.default_volatility_bps);
  return market;
}

const LabRow& TabRecommendation::current() const {
  const auto found = std::find_if(rows.begin(), rows.end(), [](const LabRow& row) { return row.current; });
  if (found == rows.end()) throw std::logic_error("the recommendation lacks the tab's own set");
  return *found;
}

std::optional<TabRecommendation> recommend(const TabSweep& sweep, const RecommendationMarket& market,
                                           const RecommendationPolicy& policy, unsigned threads,
                                           const std::function<void(double)>& progress, std::stop_token stop) {
  if (policy.seeds.empty()) throw std::invalid_argument("a recommendation needs a seed");
  std::vector<std::vector<StrategyFigures>> figures;  // [seed][set]
  const auto seeds = static_cast<double>(policy.seeds.size());
  for (std::size_t k = 0; k < policy.seeds.size(); ++k) {
    LabConditions on_seed = market.conditions;
    on_seed.market.seed = policy.seeds[k];
    // Maps one seed's share onto the whole: with three seeds, half of the second run reports (1 +
    // 0.5) / 3 = 0.5.
    const auto share_of_all = [&](double share) {
      if (progress) progress((static_cast<double>(k) + share) / seeds);
    };
    figures.push_back(run_sets(sweep.sets, on_seed, threads, share_of_all, stop));
    // Tested before ranking, so figures from a run that was stopped are dropped, even on the last
    // seed.
    if (stop.stop_requested()) return std::nullopt;
  }
  return TabRecommendation{ranked_rows(sweep, figures, policy.seeds)};
}

}  // namespace campaign_desk::lab
