// "campaign_desk lab --replay-history": each recorded day of each account
// replayed in the lab on the marks the history kept of it, with the settings
// the account quotes with, beside what the history says it earned and paid.
#include "app/lab_replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "accounts/effective_settings.h"
#include "app/account_selection.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/headless_settings.h"
#include "app/text_table.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "history/history_export.h"
#include "history/history_settings.h"
#include "lab/lab_report.h"
#include "lab/quiet_grinders.h"

namespace campaign_desk::app {
namespace {

// Days are counted in seconds of UTC time, so a day is the half-open range from its midnight to
// midnight + kDay.
constexpr std::int64_t kDay = 24 * 3600;
// The history's point totals are divided by this before they stand beside the lab's points: a rise
// of 2,500,000 in the rows shows as 2.5.
constexpr double kRawPerShownPoint = 1'000'000;

// Rounds down to the UTC midnight at or before `time`. The second modulo keeps the remainder
// non-negative, so times before 1970 round down too: 90000 gives 86400, and -1 gives -86400
// instead of 0.
std::int64_t day_of(std::int64_t time) { return time - ((time % kDay) + kDay) % kDay; }

// Bad usage or an unreadable input found after the options were parsed; exit code 2.
struct ReplayError {
  // Printed to stderr by run_lab_replay as it stands, so it has to read as a complete message. The
  // struct isn't a std::exception, so a handler for that type would let it pass.
  std::string message;
};

using AccountRows = std::vector<const HistoryRow*>;  // oldest first

// The history's rows by account (wallets compared without case).
std::unordered_map<std::string, AccountRows> rows_by_wallet(const std::vector<HistoryRow>& rows) {
  // The lists hold pointers into `rows`, so that vector must outlive the map and must not grow.
  // Nothing is sorted here: each list keeps the order in which the rows came, and the code below
  // relies on that being oldest first.
  std::unordered_map<std::string, AccountRows> by_wallet;
  for (const auto& row : rows) by_wallet[ascii_lower(row.figures.wallet)].push_back(&row);
  return by_wallet;
}

// The time one row stands for: the least step between two rows of an
// account (the recorder's interval when they were written, whatever it is
// set to now), else `fallback`.
std::int64_t row_seconds(const std::unordered_map<std::string, AccountRows>& by_wallet, std::int64_t fallback) {
  // Zero means that no step has been found yet. Rows with the same start give a step of 0 and are
  // passed over: starts of 0, 300, 300 and 900 give 300.
  std::int64_t least = 0;
  for (const auto& [wallet, rows] : by_wallet)
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::int64_t step = rows[i]->start - rows[i - 1]->start;
      if (step > 0 && (least == 0 || step < least)) least = step;
    }
  // The floor of 1 keeps the interval positive even with a zero or negative fallback; at 0 the
  // recorded hours would come out as 0 and a lone row would cover no marks.
  return least > 0 ? least : std::max<std::int64_t>(fallback, 1);
}

// The live figures from the day's rows, counted from the last readings before the day.
void fill_live(ReplayDay& day, const AccountRows& before, const AccountRows& within, std::int64_t interval) {
  // Points and balance are tracked apart because a row may hold one without the other. Each base
  // is the last reading before the day, each last value the latest reading within it.
  std::optional<double> points_base, balance_base, points_last, balance_last;
  for (const HistoryRow* row : before) {
    // Overwritten row by row, so with the oldest rows first the base ends on the latest reading
    // before the day, however many days back that lies.
    if (row->figures.points) points_base = row->figures.points;
    if (row->figures.balance) balance_base = row->figures.balance;
  }
  for (const HistoryRow* row : within) {
    const IntervalFigures& f = row->figures;
    if (f.points) {
      // With no earlier reading, the day's own first one becomes the base: whatever was earned up
      // to it isn't counted, and a day with a single reading shows 0.
      if (!points_base) points_base = f.points;
      points_last = f.points;
    }
    if (f.balance) {
      if (!balance_base) balance_base = f.balance;
      balance_last = f.balance;
    }
    day.live_fills += f.fills;
  }
  // Counts rows, not the span between first and last, so pauses in the recording add nothing: 12
  // rows of 300 s make 1 hour even when spread over the whole day.
  day.recorded_hours = static_cast<double>(within.size() * static_cast<std::size_t>(interval)) / 3600;
  // A last reading implies a base, since the loop above sets the base first, so the dereference
  // holds here and for the balance. Without any reading in the day the figure stays empty and
  // shows as a dash.
  if (points_last) day.live_points = (*points_last - *points_base) / kRawPerShownPoint;
  // Base less last, so that a falling balance is a positive cost: 1000 down to 997.5 costs 2.5,
  // and a balance that grew gives a negative cost.
  if (balance_last) day.live_cost = *balance_base - *balance_last;
  // May be empty; replay_days then keeps the starting balance it was given in the conditions.
  day.starting_balance = balance_base;
}

// Samples (times increasing) cut where two lie more than lab::kLongestMarkGap
// apart; a piece of one sample makes no path.
void add_stretches(std::vector<lab::PriceStretch>& stretches, const std::vector<MarkSample>& samples) {
  std::size_t begin = 0;
  // Runs one step past the last sample so that the final piece is closed as well; the size check
  // comes first and keeps samples[i] from being read there. An empty list never enters the loop.
  for (std::size_t i = 1; i <= samples.size(); ++i) {
    if (i < samples.size() && static_cast<double>(samples[i].time - samples[i - 1].time) <= lab::kLongestMarkGap)
      continue;
    // The piece is [begin, i). With five samples and one long gap between the third and the
    // fourth, the loop closes [0, 3) and then [3, 5).
    if (i - begin >= 2) {
      std::vector<lab::PricePoint> points;
      // Path times count from 0 at the piece's first sample; the absolute start is kept beside the
      // path as the stretch's first time, which replay_days uses in its key.
      for (std::size_t k = begin; k < i; ++k)
        points.push_back({static_cast<double>(samples[k].time - samples[begin].time), samples[k].price});
      stretches.push_back({static_cast<double>(samples[begin].time), lab::PricePath(std::move(points))});
    }
    begin = i;
  }
}

// The marks of the account's recorded time that day: the intervals it has
// rows for, runs of adjacent ones taken together.
void fill_stretches(ReplayDay& day, const AccountRows& within, const std::vector<MarkSample>& marks,
                    std::int64_t interval) {
  const std::int64_t day_end = day.day + kDay;
  // The loop below takes one run of adjacent rows at a time, and `r` moves past the whole run
  // before its marks are looked up.
  std::size_t r = 0;
  while (r < within.size()) {
    const std::int64_t run_start = within[r]->start;
    std::int64_t run_end = run_start + interval;
    // A row joins the run if it starts no later than the run's end so far. With an interval of
    // 300, starts of 0, 300 and 900 make two runs: 0 to 600 and 900 to 1200.
    for (++r; r < within.size() && within[r]->start <= run_end; ++r) run_end = std::max(run_end, within[r]->start + interval);
    // A row that starts shortly before midnight reaches into the next day; without the cap its
    // marks from there would be counted in this day.
    run_end = std::min(run_end, day_end);
    // Both searches need the marks sorted by time. They bound the half-open range from run_start
    // to run_end, so a mark exactly at run_end is left out.
    const auto first = std::lower_bound(marks.begin(), marks.end(), run_start,
                                        [](const MarkSample& mark, std::int64_t time) { return mark.time < time; });
    const auto last = std::lower_bound(first, marks.end(), run_end,
                                       [](const MarkSample& mark, std::int64_t time) { return mark.time < time; });
    // Counts marks in pieces too short to make a path as well, which lets replay_table tell a day
    // without marks from one with too few.
    day.marks += static_cast<std::size_t>(last - first);
    // Called once per run, so no stretch bridges a pause in the account's rows, even where the
    // marks go on without a gap.
    add_stretches(day.stretches, std::vector<MarkSample>(first, last));
  }
}

// The dash keeps an unknown figure apart from a measured zero.
std::string number_or_dash(const std::optional<double>& value, int decimals) {
  return value ? lab::report_number(*value, decimals) : "-";
}

std::string setting_text(const Json& value) {
  return value.is_number_float() ? lab::report_number(value.get<double>(), 4) : json_to_text(value);
}

std::string settings_line(const Json& settings) {
  std::string line;
  for (auto it = settings.begin(); it != settings.end(); ++it)
    line += fmt::format("{}{} {}", line.empty() ? "" : " · ", it.key(), setting_text(it.value()));
  return line;
}

// "settings of A, B: ..." once for each set of settings the accounts quote with.
std::string settings_lines(const std::vector<ReplayAccount>& accounts) {
  // A list searched from the front rather than a map, so groups print in the order their first
  // account appears. If A and C share settings and B differs, the lines are for "A, C" and then
  // "B".
  std::vector<std::pair<Json, std::string>> groups;
  for (const auto& account : accounts) {
    const std::string named = account.in_accounts_file ? account.name : account.name + " (not in the accounts file)";
    const auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return group.first == account.settings; });
    if (same == groups.end()) groups.emplace_back(account.settings, named);
    else same->second += ", " + named;
  }
  std::string text;
  for (const auto& [settings, names] : groups) text += fmt::format("settings of {}: {}\n", names, settings_line(settings));
  return text;
}

std::string latency_text(const lab::LatencySetting& latency) {
  if (latency.drawn())
    return fmt::format("latency median {} ms, p99 {} ms", lab::report_number(latency.median_ms, 1),
                       lab::report_number(latency.p99_ms, 1));
  return fmt::format("latency {} ms", lab::report_number(latency.median_ms, 1));
}

}  // namespace

// Gives one ReplayDay per account and day with at least one row, sorted by day and then by the
// accounts' order, with live figures and stretches filled in. The lab figures stay empty until
// replay_days runs.
std::vector<ReplayDay> recorded_days(const HistoryReader& history, const std::vector<ReplayAccount>& accounts,
                                     const ReplayWindow& window) {
  const std::int64_t last_day = day_of(window.now);
  // Today counts as one of the days: 7 reaches back 6 days from today's midnight, and anything
  // below 1 is taken as 1.
  const std::int64_t first_day = last_day - (std::max(window.days, 1) - 1) * kDay;
  HistoryQuery query;
  query.since = first_day - kDay;  // the day before holds the readings the first day starts from
  const std::vector<HistoryRow> rows = history.rows(query);
  const std::vector<MarkSample> marks = history.marks(first_day, last_day + kDay);
  // Points into `rows` above, which therefore has to stay alive and unchanged for the rest of the
  // function.
  const auto by_wallet = rows_by_wallet(rows);
  // One interval serves all accounts, taken from the smallest step found in any of them.
  const std::int64_t interval = row_seconds(by_wallet, window.interval_seconds);

  std::vector<ReplayDay> days;
  for (std::int64_t day = first_day; day <= last_day; day += kDay) {
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      const auto found = by_wallet.find(ascii_lower(accounts[i].wallet));
      if (found == by_wallet.end()) continue;
      AccountRows before, within;
      for (const HistoryRow* row : found->second) {
        // `before` takes in all queried rows ahead of this day, not just the previous day's, so
        // after a pause the base is still the last known reading. Rows of later days go into
        // neither list.
        if (row->start < day) before.push_back(row);
        else if (row->start < day + kDay) within.push_back(row);
      }
      // A day without rows gets no entry, so it is missing from the table rather than shown as
      // zeros.
      if (within.empty()) continue;
      ReplayDay replay;
      replay.day = day;
      // An index, not a copy: replay_days and replay_table must be given the same accounts in the
      // same order.
      replay.account = i;
      fill_live(replay, before, within, interval);
      fill_stretches(replay, within, marks, interval);
      days.push_back(std::move(replay));
    }
  }
  return days;
}

// Works in three steps: collect the distinct runs, compute them on several threads, then add the
// results up per day on the calling thread. Returns the number of distinct runs, which can be
// lower than the number of stretches.
std::size_t replay_days(std::vector<ReplayDay>& days, const std::vector<ReplayAccount>& accounts,
                        const lab::LabConditions& conditions, unsigned threads) {
  struct Run {
    // Points into `accounts`, which stays untouched while the threads read it.
    const Json* settings;
    lab::LabConditions conditions;
  };
  // Accounts quoting with the same settings in the same intervals meet the
  // same marks: their stretches run once.
  std::vector<Run> runs;
  std::map<std::tuple<std::string, double, double, double>, std::size_t> run_of_key;
  std::vector<std::pair<std::size_t, std::size_t>> day_runs;  // (day, run), one per stretch
  for (std::size_t d = 0; d < days.size(); ++d) {
    const Json& settings = accounts.at(days[d].account).settings;
    for (const lab::PriceStretch& stretch : days[d].stretches) {
      Run run{&settings, conditions};
      run.conditions.market.path = std::make_shared<const lab::PricePath>(stretch.path);
      // The run lasts exactly as long as its stretch, whatever hours the given conditions held.
      run.conditions.hours = stretch.path.span_seconds() / 3600;
      // Each stretch of a day starts again from this same balance; the result of one stretch isn't
      // carried into the next. A missing, zero or negative reading leaves the balance from the
      // conditions.
      if (days[d].starting_balance && *days[d].starting_balance > 0)
        run.conditions.starting_balance = *days[d].starting_balance;
      // Start and span stand for the path itself, which works because recorded_days cuts all
      // stretches from one list of marks. The balance belongs in the key too: two accounts alike
      // in all but balances of 1000 and 2000 need two runs.
      const auto key = std::make_tuple(settings.dump(), stretch.first_time, stretch.path.span_seconds(),
                                       run.conditions.starting_balance);
      // If the key is new, runs.size() is the index the run is about to get; otherwise `found`
      // leads to the earlier run and this one is dropped.
      const auto [found, added] = run_of_key.emplace(key, runs.size());
      if (added) runs.push_back(std::move(run));
      // Recorded for shared runs as well, so each day that uses a run gets its figures.
      day_runs.emplace_back(d, found->second);
    }
  }
  // Sized before any thread starts: each worker writes only the slot of the index it drew, so the
  // results need no lock.
  std::vector<lab::StrategyFigures> figures(runs.size());
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    // The atomic increment hands each index to one worker, and a worker that finishes a short run
    // simply draws the next.
    for (std::size_t i = next++; i < runs.size(); i = next++) {
      try {
        figures[i] = lab::run_strategy(*runs[i].settings, runs[i].conditions);
      } catch (...) {
        const std::lock_guard lock(failure_mutex);
        // An exception leaving a thread's function would end the program, so the first one is kept
        // for the caller and later ones are dropped. The workers still go through the remaining
        // runs.
        if (!failure) failure = std::current_exception();
      }
    }
  };
  // Declared after everything `work` captures, so if starting a thread throws, the helpers are
  // joined before that state is destroyed.
  std::vector<std::jthread> helpers;
  // The calling thread is one of those counted, so 8 threads for 3 runs give 3 workers, of which 2
  // are helpers. With no runs the result is 1 and `work` returns at once.
  const std::size_t used = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(runs.size(), 1));
  for (std::size_t t = 1; t < used; ++t) helpers.emplace_back(work);
  work();
  helpers.clear();  // joins
  // Must come after the join, when no worker can still write `failure`, and before the sums, so
  // that a failed replay leaves no day with partial figures.
  if (failure) std::rethrow_exception(failure);

  for (const auto& [d, r] : day_runs) {
    ReplayDay& day = days[d];
    // Created on the day's first run, so a day without stretches keeps an empty `lab`, which the
    // table shows as dashes.
    if (!day.lab) day.lab = ReplayLabFigures{};
    ReplayLabFigures& lab = *day.lab;
    const lab::ExchangeTally& tally = figures[r].exchange;
    lab.hours += runs[r].conditions.hours;
    lab.points += tally.points;
    lab.fills += tally.hedges;
    // Turns a profit into a cost to match the sign of live_cost: a realised result of -2.5 adds
    // 2.5.
    lab.cost -= tally.realised_pnl;
    lab.stopped_early = lab.stopped_early || figures[r].stopped_early;
  }
  return runs.size();
}

// Candidates are the file's accounts followed by wallets found only in the rows. With a selector
// the one match is returned; without it, the candidates that have at least one row.
std::vector<ReplayAccount> replay_accounts(const std::vector<HistoryRow>& rows,
                                           const std::vector<AccountInfo>& file_accounts, const Json& global_settings,
                                           const std::string& selector) {
  std::vector<AccountInfo> candidates;
  std::vector<bool> recorded;
  std::unordered_map<std::string, std::size_t> by_wallet;
  for (const auto& account : file_accounts) {
    if (!account.duplicate_of.empty()) continue;  // it never quotes
    by_wallet.emplace(ascii_lower(account.wallet_address), candidates.size());
    candidates.push_back(account);
    // Kept in step with `candidates`: the same index means the same account in both.
    recorded.push_back(false);
  }
  // Marks the border between the two sources: indexes below it come from the accounts file, which
  // account_of turns into in_accounts_file.
  const std::size_t in_file = candidates.size();
  for (const auto& row : rows) {
    const auto [found, added] = by_wallet.emplace(ascii_lower(row.figures.wallet), candidates.size());
    if (added) {
      // Only name and wallet are known for such an account, the name being that of its first row.
      // The other fields keep their defaults when its settings are worked out.
      AccountInfo only_recorded;
      only_recorded.name = row.figures.name;
      only_recorded.wallet_address = row.figures.wallet;
      candidates.push_back(std::move(only_recorded));
      recorded.push_back(true);
    } else {
      recorded[found->second] = true;
    }
  }
  const auto account_of = [&](std::size_t i) {
    const AccountInfo& info = candidates[i];
    return ReplayAccount{info.name, info.wallet_address, effective_settings(global_settings, info), i < in_file};
  };
  std::vector<ReplayAccount> accounts;
  if (!selector.empty()) {
    const std::string wallet = select_account(candidates, selector);  // SelectionError
    // The selected account is returned even if it has no row in the window; recorded_days then
    // finds nothing for it and the command reports that there is no recorded day.
    accounts.push_back(account_of(by_wallet.at(ascii_lower(wallet))));
    return accounts;
  }
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (recorded[i]) accounts.push_back(account_of(i));
  return accounts;
}

std::optional<double> cost_per_1000(std::optional<double> cost, std::optional<double> points) {
  // Written as a negated comparison so that NaN is refused along with zero and negative points. A
  // cost of 2.5 over 500 points gives 5 per 1000.
  if (!cost || !points || !(*points > 0)) return std::nullopt;
  return *cost / *points * 1000;
}

// The cells are pushed in the order of the headings at the end, so a new column has to be added at
// the same place in both.
std::string replay_table(const std::vector<ReplayDay>& days, const std::vector<ReplayAccount>& accounts) {
  std::vector<std::vector<std::string>> cells;
  for (const ReplayDay& day : days) {
    std::vector<std::string> line = {utc_time_text(day.day).substr(0, 10), accounts.at(day.account).name,
                                     lab::report_number(day.recorded_hours, 2)};
    const ReplayLabFigures* lab = day.lab ? &*day.lab : nullptr;
    line.push_back(lab ? lab::report_number(lab->hours, 2) : "-");
    line.push_back(std::to_string(day.marks));
    line.push_back(number_or_dash(day.live_points, 2));
    line.push_back(lab ? lab::report_number(lab->points, 2) : "-");
    line.push_back(std::to_string(day.live_fills));
    line.push_back(lab ? std::to_string(lab->fills) : "-");
    line.push_back(number_or_dash(day.live_cost, 3));
    line.push_back(lab ? lab::report_number(lab->cost, 3) : "-");
    line.push_back(number_or_dash(cost_per_1000(day.live_cost, day.live_points), 3));
    line.push_back(lab ? number_or_dash(cost_per_1000(lab->cost, lab->points), 3) : "-");
    std::string note;
    // Checked from the most basic cause on: no marks also means no lab figures, so testing `lab`
    // first would give the wrong reason.
    if (day.marks == 0) note = "no marks recorded";
    else if (!lab) note = "too few marks to replay";
    else if (lab->stopped_early) note = "lab stopped early (balance)";
    line.push_back(note);
    cells.push_back(std::move(line));
  }
  return render_table({"day", "account", "live h", "lab h", "marks", "pts live", "pts lab", "fills live", "fills lab",
                       "cost $ live", "cost $ lab", "$/1k pts live", "$/1k pts lab", ""},
                      cells);
}

// Returns kExitOk also when there is no day to show, and kExitUsage for a ReplayError. Exceptions
// that aren't turned into one here go on to the caller.
int run_lab_replay(const EntryOptions& entry, const LabOptions& options) {
  try {
    const EntryContext context(entry, EntryContext::Exchange::not_needed);
    const std::filesystem::path file = context.data_dir() / kHistoryFileName;
    const HistoryReader history(file);
    if (!history.has_history()) throw ReplayError{fmt::format("没有历史记录：{}", file.string())};

    // The settings block and the overrides only: no key is opened, sealed secrets stay sealed.
    const AccountsFileRead read = read_accounts_file(context.accounts_file(), nullptr);
    if (read.outcome == AccountsFileRead::Outcome::failed)
      throw ReplayError{fmt::format("账户文件无法读取（{}）：{}", context.accounts_file().string(), read.error)};
    Json global_settings;
    ReplayWindow window;
    try {
      // Without a settings file the optional stays empty, which headless_global_settings receives
      // as its second argument beside the accounts file's own block.
      const std::optional<Json> file_settings = options.settings_file.empty()
                                                    ? std::nullopt
                                                    : std::optional<Json>(read_settings_file(options.settings_file));
      global_settings = headless_global_settings(read.global_settings, file_settings);
      // Only a fallback: row_seconds prefers the step it finds between the recorded rows.
      window.interval_seconds = history_settings_for(context.data_dir()).interval_seconds;
    } catch (const std::invalid_argument& error) {  // SettingsError too
      throw ReplayError{error.what()};
    }
    window.now = static_cast<std::int64_t>(system_clock()->wall_time());
    window.days = options.replay_days;

    std::vector<ReplayAccount> accounts;
    std::vector<ReplayDay> days;
    try {
      HistoryQuery query;
      // Leaves out the extra earlier day that recorded_days reads for its bases, so an account
      // whose last rows lie before the window isn't listed.
      query.since = day_of(window.now) - static_cast<std::int64_t>(window.days - 1) * kDay;  // the window's first day
      accounts = replay_accounts(history.rows(query), read.accounts, global_settings, options.replay_account);
      days = recorded_days(history, accounts, window);
    } catch (const SelectionError& error) {
      throw ReplayError{error.what()};
    } catch (const SqliteError& error) {
      throw ReplayError{fmt::format("历史记录无法读取（{}）：{}", file.string(), error.what())};
    }

    // Hours and price path aren't set here because replay_days fills them in for each stretch; the
    // balance is the fallback for days without a usable reading.
    lab::LabConditions conditions;
    conditions.latency = lab::LatencySetting{options.latency_ms, options.latency_p99_ms};
    conditions.market.seed = options.seed;
    conditions.starting_balance = options.balance;
    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
    const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    std::size_t stretches = 0;
    for (const auto& day : days) stretches += day.stretches.size();
    const auto started = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    {
      const lab::QuietGrinders quiet;
      runs = replay_days(days, accounts, conditions, threads);
    }
    const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // Repeats the limit replay_days applies, so the summary names the threads that worked and not
    // the number asked for. The two have to be changed together.
    const std::size_t used_threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(runs, 1));
    std::cout << fmt::format("lab against live · the last {} day{} (UTC) of {} · {} · {} stretch{} of marks, {} "
                             "run{} on {} thread{} in {:.1f} s\n",
                             window.days, window.days == 1 ? "" : "s", file.string(), latency_text(conditions.latency),
                             stretches, stretches == 1 ? "" : "es", runs, runs == 1 ? "" : "s", used_threads,
                             used_threads == 1 ? "" : "s", wall_seconds);
    // Printed before the check for empty days, so the settings appear even when there is nothing
    // to compare.
    std::cout << settings_lines(accounts);
    if (days.empty()) {
      std::cout << fmt::format("\nno recorded day in the last {} day{}\n", window.days, window.days == 1 ? "" : "s");
      return kExitOk;
    }
    std::cout << "\n"
              << replay_table(days, accounts) << "\n\n"
              << "live: the history's rows (points: the exchange's total at the day's last reading less the one "
                 "before; fills: positions a fill opened and the engine closed; cost: the drop of the available "
                 "balance, so fees, hedging, funding and any transfer). lab: the day's recorded marks within the "
                 "account's recorded intervals, each unbroken stretch from the day's first balance, with the "
                 "settings above (the accounts file's as they are now; the history keeps none); cost: fees and "
                 "hedging.\n";
    std::cout.flush();
    return kExitOk;
  } catch (const ReplayError& error) {
    std::cerr << "❌ " << error.message << std::endl;
    return kExitUsage;
  }
}

}  // namespace campaign_desk::app
