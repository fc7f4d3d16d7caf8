/*
 * Computes a day's points, cost and net per account from two readings, one at the day's start and
 * one at its end. day_reading takes such a snapshot from the accounts' figures, keyed by wallet,
 * and daily_summary subtracts the earlier one from the later. The result is a single alert with a
 * text for people and the same numbers as figures.
 */
#include "alerts/daily_summary.h"

#include <algorithm>

#include <fmt/format.h>

#include "accounts/monitor_figures.h"
#include "engine/account_ledger.h"

namespace campaign_desk::alerts {
namespace {

// Raw points are divided by this to give those shown: 2,500,000 raw are 2.50.
constexpr double kRawPerShownPoint = 1e6;
constexpr std::int64_t kSecondsPerDay = 86400;

std::string date_text(std::int64_t day) {
  const std::chrono::sys_days days{std::chrono::days(day / kSecondsPerDay)};
  const std::chrono::year_month_day date(days);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

bool same_session(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  // Neither ordering before the other means one shared owner, and this holds even after the
  // session is gone. Two empty pointers also compare as the same.
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

DayReading day_reading(const std::vector<AccountFigures>& accounts) {
  DayReading reading;
  for (const AccountFigures& figures : accounts) {
    DayReading::Account account;
    account.name = figures.entry.name;
    // Points that were not read, or whose text does not parse, stay empty rather than 0. A 0 at
    // the start would make the account's whole total look earned in one day.
    if (figures.points_read) {
      try {
        account.points = maker_points_value(figures.entry.stats.maker_points);
      } catch (const std::invalid_argument&) {
      }
    }
    account.cost_usd = figures.activity.cost_usd;
    account.session = figures.session;
    reading.accounts[figures.entry.wallet] = std::move(account);
  }
  return reading;
}

std::int64_t utc_day_of(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // % keeps the sign of its left side, so the day length is added to bring the remainder into 0 to
  // 86399. 90000 gives 90000 - 3600 = 86400, and -1 gives -1 - 86399 = -86400.
  return seconds - ((seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
}

Alert daily_summary(const DayReading& start, const DayReading& end, std::int64_t day,
                    std::chrono::system_clock::time_point time, double usd_per_1000_points, std::size_t names_shown) {
  struct Line {
    std::string name;
    double points = 0;  // as shown
    double cost = 0;
  };
  std::vector<Line> lines;
  // The end reading decides who is listed; an account found only at the start is left out.
  for (const auto& [wallet, now] : end.accounts) {
    Line line{now.name, 0, now.cost_usd};
    const auto before = start.accounts.find(wallet);
    if (before != start.accounts.end()) {
      if (now.points && before->second.points) line.points = (*now.points - *before->second.points) / kRawPerShownPoint;
      // In one session, 12 at the start and 15 at the end cost 3. If the session changed and now
      // shows 4, the line keeps the 4 it was given above.
      if (same_session(now.session, before->second.session)) line.cost = now.cost_usd - before->second.cost_usd;
    }  // else its first reading came in the day: what it earned before is unknown, and counts 0
    lines.push_back(std::move(line));
  }
  // Accounts with equal points stay in wallet order, the order of the map.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.points > b.points; });

  double points = 0;
  double cost = 0;
  Json accounts = Json::array();
  // Totals and figures take in every line; names_shown shortens only the text. With 35 accounts
  // and 30 shown, the text ends by counting the other 5.
  for (const Line& line : lines) {
    points += line.points;
    cost += line.cost;
    accounts.push_back({{"account", line.name},
                        {"points", line.points},
                        {"cost_usd", line.cost},
                        {"net_usd", net_usd(line.points, line.cost, usd_per_1000_points)}});
  }
  const double net = net_usd(points, cost, usd_per_1000_points);
  std::string text = fmt::format("每日汇总（UTC {}）：{} 个账户，积分 {:.2f}，成本 ${:.2f}，净收益 ${:.2f}", date_text(day),
                                 lines.size(), points, cost, net);
  for (std::size_t i = 0; i < lines.size() && i < names_shown; ++i)
    text += fmt::format("\n  {}：积分 {:.2f}，成本 ${:.2f}", lines[i].name, lines[i].points, lines[i].cost);
  if (lines.size() > names_shown) text += fmt::format("\n  另有 {} 个账户", lines.size() - names_shown);

  // account stays empty, which makes the digest print the text without a name in brackets.
  Alert alert;
  alert.kind = AlertKind::daily_summary;
  alert.severity = AlertSeverity::info;
  alert.time = time;
  alert.figures = {{"day", date_text(day)},   {"points", points},      {"cost_usd", cost},
                   {"net_usd", net},          {"accounts", accounts}};
  alert.text = std::move(text);
  return alert;
}

}  // namespace campaign_desk::alerts
