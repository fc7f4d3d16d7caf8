/*
 * Folds stored rows in one pass into totals per account, figures per hour and a curve of total
 * points, then turns the hours into a running net result. Points arrive as running totals, so
 * earnings are differences between readings; the other figures are amounts per row and are added
 * up. Rows must come ordered by start, as HistoryStore::rows returns them, since order alone tells
 * the first and last readings and the end of an interval.
 */
#include "history/history_summary.h"

#include <algorithm>
#include <map>

#include "engine/account_ledger.h"

namespace campaign_desk {
namespace {

// Both readings are first set by the same row, so a known first_points means last_points is known
// too.
struct AccountTally {
  HistorySummary::Account account;
  std::optional<double> first_points;
  std::optional<double> last_points;
};

}  // namespace

HistorySummary summarize_history(const std::vector<HistoryRow>& rows, std::int64_t until, std::int64_t row_seconds) {
  HistorySummary summary;
  std::map<std::string, AccountTally> tallies;   // by wallet
  std::map<std::string, double> latest_points;   // by wallet, as the rows go by
  std::map<std::int64_t, HistorySummary::Hour> hours;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& f = row.figures;
    auto& tally = tallies[f.wallet];
    tally.account.name = f.name;
    tally.account.wallet = f.wallet;
    tally.account.two_sided_seconds += f.two_sided_seconds;
    // The row in progress stands only for the time up to the range's end.
    tally.account.recorded_seconds +=
        static_cast<double>(std::clamp<std::int64_t>(until - row.start, 0, std::max<std::int64_t>(row_seconds, 1)));
    tally.account.fills += f.fills;
    tally.account.hedged_btc += f.hedged_btc;
    tally.account.cost_usd += f.cost_usd;
    auto& hour = hours[row.start - row.start % HistoryStore::kHour];
    if (f.points) {
      // The gain since the account's previous reading goes to the hour of the newer row, even
      // across a gap. Readings of 100, 130 and 150 earn 30 and 20; the first one has nothing to be
      // compared with.
      if (tally.last_points) hour.points_earned += *f.points - *tally.last_points;
      if (!tally.first_points) tally.first_points = f.points;
      tally.last_points = f.points;
      latest_points[f.wallet] = *f.points;
    }
    hour.start = row.start - row.start % HistoryStore::kHour;
    hour.fills += f.fills;
    hour.hedged_btc += f.hedged_btc;
    hour.cost_usd += f.cost_usd;
    // One sample per interval, once its last row is in.
    if (i + 1 == rows.size() || rows[i + 1].start != row.start) {
      // An account without a reading in this interval still counts with its latest known points,
      // so the curve does not dip.
      double total = 0;
      for (const auto& [wallet, points] : latest_points) total += points;
      if (!latest_points.empty()) summary.total_points.push_back({row.start, total});
    }
  }
  for (auto& [wallet, tally] : tallies) {
    auto account = tally.account;
    if (account.recorded_seconds > 0)
      account.two_sided_share = std::min(account.two_sided_seconds / account.recorded_seconds, 1.0);
    if (tally.first_points) account.points_earned = *tally.last_points - *tally.first_points;
    summary.accounts.push_back(std::move(account));
  }
  // Accounts with equal earnings keep the map's wallet order.
  std::stable_sort(summary.accounts.begin(), summary.accounts.end(),
                   [](const auto& a, const auto& b) { return a.points_earned > b.points_earned; });
  for (const auto& [start, hour] : hours) summary.hours.push_back(hour);
  return summary;
}

std::vector<NetSample> cumulative_net(const HistorySummary& summary, std::int64_t until, double usd_per_1000_points) {
  std::vector<NetSample> samples;
  if (summary.hours.empty()) return samples;
  constexpr double kRawPerPoint = 1'000'000;  // raw points per point as shown
  samples.push_back({summary.hours.front().start, 0});
  double net = 0;
  for (const auto& hour : summary.hours) {
    net += net_usd(hour.points_earned / kRawPerPoint, hour.cost_usd, usd_per_1000_points);
    // A sample includes its whole hour and so sits at the hour's end, or at the range's end if
    // that comes first: hour 7200 with until 9000 gives 9000, not 10800.
    samples.push_back({std::min(hour.start + HistoryStore::kHour, until), net});
  }
  return samples;
}

}  // namespace campaign_desk
