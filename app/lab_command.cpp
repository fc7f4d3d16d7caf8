// "campaign_desk lab": the strategy settings of the headless run (the
// accounts file's settings block, --settings over it, or the strategy tab's
// defaults), optionally swept over a grid, each run by the real engine on an
// in-process simulated exchange for --hours of market time; one row of
// figures per set, best net points first.
#include "app/lab_command.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "accounts/accounts_file.h"
#include "accounts/effective_settings.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/headless_settings.h"
#include "app/lab_replay.h"
#include "app/text_table.h"
#include "common/json_forms.h"
#include "history/history_export.h"
#include "history/history_settings.h"
#include "history/history_store.h"
#include "lab/lab_report.h"
#include "lab/quiet_grinders.h"
#include "common/text.h"
#include "lab/sweep.h"
#include "lab/sweep_ranking.h"
#include "lab/walk_forward.h"

namespace campaign_desk::app {
namespace {

// Bad usage found after the options were parsed; exit code 2.
struct UsageError {
  // UsageError has no base class, so the std::invalid_argument handlers of the helpers let it
  // through unchanged to run_lab, which prints this text and returns kExitUsage.
  std::string message;
};

Json settings_block_of(const EntryOptions& entry) {
  const EntryContext context(entry, EntryContext::Exchange::not_needed);
  // The settings block only: no key is opened, sealed secrets stay sealed.
  const AccountsFileRead read = read_accounts_file(context.accounts_file(), nullptr);
  // Only a failed read stops the lab. With another outcome the block goes on to
  // headless_global_settings, which uses the defaults when it gets no usable set from it.
  if (read.outcome == AccountsFileRead::Outcome::failed)
    throw UsageError{fmt::format("账户文件无法读取（{}）：{}", context.accounts_file().string(), read.error)};
  return read.global_settings;
}

// The user's current settings, and every set of the sweep laid over them
// (each checked as the headless run checks its settings). The current set
// comes last when the grid does not hold it.
struct SettingsSets {
  // The user's settings with --settings already laid over them, before a sweep changes anything.
  Json current;
  // In the order of the grid. The rest of the command refers to a set by its index here.
  std::vector<Json> sets;
  // In the order of the --sweep options, which is also the order of their columns in the table.
  std::vector<std::string> swept_keys;
};

// Reads the inputs in layers: the accounts file, the --settings file over it, then the sweep over
// both. A bad key or value in a layer becomes a UsageError, so it is reported before a simulation
// starts.
SettingsSets settings_sets(const EntryOptions& entry, const LabOptions& options) {
  SettingsSets result;
  try {
    const std::optional<Json> file =
        options.settings_file.empty() ? std::nullopt : std::optional<Json>(read_settings_file(options.settings_file));
    result.current = headless_global_settings(settings_block_of(entry), file);
    std::vector<lab::SweepAxis> axes;
    for (const auto& spec : options.sweeps) {
      axes.push_back(lab::parse_sweep_axis(spec));
      result.swept_keys.push_back(axes.back().key);
    }
    // The finished current set takes the place of the settings block here, so each combination
    // changes only its swept keys and goes through the full checks again. Two values of one key
    // and three of another make six sets.
    for (const Json& overrides : lab::sweep_grid(axes)) result.sets.push_back(headless_global_settings(result.current, overrides));
  } catch (const std::invalid_argument& error) {  // SettingsError too
    throw UsageError{error.what()};
  }
  // Guarantees that sets contains current, which run_walk_forward relies on when it looks up the
  // index. If the current value is 5, a sweep over 3 and 4 gives three sets, while one over 4 and
  // 5 stays at two.
  if (std::find(result.sets.begin(), result.sets.end(), result.current) == result.sets.end())
    result.sets.push_back(result.current);
  return result;
}

// The path is tested first because prices that are given do not come from the random walk, so
// volatility says nothing about them. Recorded marks do not get here: market_of words that case
// itself, and a path seen here was read from prices_file.
std::string market_text(const lab::LabConditions& conditions, const LabOptions& options) {
  if (conditions.market.path)
    return fmt::format("price path {} ({} points)", options.prices_file, conditions.market.path->size());
  if (!options.seeds.empty())
    return fmt::format("random walk {} bps/√s, seeds {} (means)", lab::report_number(conditions.market.volatility_bps, 3),
                       options.seeds);
  return fmt::format("random walk {} bps/√s, seed {}", lab::report_number(conditions.market.volatility_bps, 3),
                     conditions.market.seed);
}

// The latest stretch of mark prices the data folder's history holds, its
// last `hours` when given.
lab::PriceStretch history_stretch(const EntryOptions& entry, std::optional<double> hours) {
  const EntryContext context(entry, EntryContext::Exchange::not_needed);
  const std::filesystem::path file = context.data_dir() / kHistoryFileName;
  // Tested before the store is opened, so that having no history gets its own message instead of a
  // database error.
  if (!std::filesystem::exists(file)) throw UsageError{fmt::format("没有历史记录：{}", file.string())};
  std::vector<lab::PricePoint> samples;
  try {
    HistoryStore store(file, SqliteDatabase::Mode::kReadOnly);
    // Reads the marks of all times. Choosing the latest unbroken part, and cutting it to the hours
    // asked for, is left to latest_price_stretch.
    for (const MarkSample& mark : store.marks(0, INT64_MAX))
      samples.push_back({static_cast<double>(mark.time), mark.price});
  } catch (const SqliteError& error) {
    throw UsageError{fmt::format("历史记录无法读取（{}）：{}", file.string(), error.what())};
  }
  try {
    // The limit is in seconds: 6 hours become 21600. Without hours, 1e18 is far longer than a
    // history can be and so works as no limit.
    return lab::latest_price_stretch(samples, lab::kLongestMarkGap, hours ? *hours * 3600 : 1e18);
  } catch (const lab::PricePathError&) {
    // The text of the PricePathError is dropped for one that tells the user how marks come to be
    // recorded.
    throw UsageError{fmt::format("历史记录中还没有成段的标记价格（{}）：窗口或 --headless 运行并挂单时每 10 秒记录一次",
                                 file.string())};
  }
}

// The conditions of every set, and the market they follow in words.
struct Market {
  // For recorded prices, hours is what the path really covers and may be less than --hours asked
  // for.
  lab::LabConditions conditions;
  // Used only in the heading line of the printed report.
  std::string text;
};

// Picks one of three markets: recorded marks, a CSV path or the random walk. The hours mean
// something different in each: an upper limit for recorded marks, a length that must fit within a
// CSV path, and simply the length of a random walk. On return the conditions cover at least one
// tick.
Market market_of(const EntryOptions& entry, const LabOptions& options, const CLI::App& command) {
  lab::LabConditions conditions;
  conditions.market.volatility_bps = options.volatility;
  conditions.market.seed = options.seed;
  conditions.latency = lab::LatencySetting{options.latency_ms, options.latency_p99_ms};
  conditions.starting_balance = options.balance;
  conditions.hours = options.hours;
  if (options.history_prices) {
    // options.hours holds a default, so its value cannot tell whether the user gave it; the
    // parser's count can.
    const bool hours_given = command.count("--hours") > 0;
    lab::PriceStretch stretch = history_stretch(entry, hours_given ? std::optional<double>(options.hours) : std::nullopt);
    // Only the path is moved out of stretch; first_time is still read below. The shared pointer
    // lets copies of the conditions use one path.
    conditions.market.path = std::make_shared<lab::PricePath>(std::move(stretch.path));
    // The stretch is as long as the history has, up to the hours asked for.
    conditions.hours = conditions.market.path->span_seconds() / 3600;
    if (conditions.hours * 3600 < conditions.tick_seconds) throw UsageError{"the recorded prices span too little time"};
    const auto first = static_cast<std::int64_t>(stretch.first_time);
    // The fraction of a second is cut off, which matters only for the text.
    const auto last = first + static_cast<std::int64_t>(conditions.market.path->span_seconds());
    return {conditions, fmt::format("recorded marks {} to {} ({} points)", utc_time_text(first), utc_time_text(last),
                                    conditions.market.path->size())};
  } else if (!options.prices_file.empty()) {
    try {
      conditions.market.path = std::make_shared<lab::PricePath>(lab::read_price_path_csv(options.prices_file));
    } catch (const lab::PricePathError& error) {
      throw UsageError{error.what()};
    }
    const double span_hours = conditions.market.path->span_seconds() / 3600;
    // For a file spanning 10800 seconds the run takes 3 hours when --hours is absent, 2 when it
    // says 2, and is refused when it says 5.
    if (command.count("--hours") == 0) {
      // The small allowance in the test below keeps a length equal to the span from being refused
      // over floating-point rounding.
      conditions.hours = span_hours;
    } else if (options.hours > span_hours + 1e-9) {
      throw UsageError{fmt::format("{} covers {} h of prices; --hours {} is longer", options.prices_file,
                                   lab::report_number(span_hours, 3), lab::report_number(options.hours, 3))};
    }
  }
  // Covers the random walk and the CSV path; recorded marks had the same test above, with a
  // message that does not blame --hours.
  if (conditions.hours * 3600 < conditions.tick_seconds) throw UsageError{"--hours is too short for a run"};
  return {conditions, market_text(conditions, options)};
}

// A progress bar on standard error, drawn only at a terminal.
std::function<void(double)> progress_bar(std::size_t sets) {
  // The empty function means no drawing. Calling it would throw std::bad_function_call, so a
  // caller has to test it first.
  if (!::isatty(STDERR_FILENO)) return {};
  const auto started = std::chrono::steady_clock::now();
  return [sets, started](double share) {
    constexpr int kWidth = 30;
    // Rounds to the nearest cell: a share of 0.25 gives 7.5 + 0.5, so 8 of 30. The share must stay
    // within 0 to 1, or one of the two string lengths below would be negative.
    const int filled = static_cast<int>(share * kWidth + 0.5);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The leading carriage return draws each state over the one before it.
    std::string line = fmt::format("\r[{}{}] {:3.0f}%  {} set{}  {:.0f} s", std::string(filled, '#'),
                                   std::string(kWidth - filled, '.'), share * 100, sets, sets == 1 ? "" : "s", seconds);
    // At the end the bar is erased, so that the report starts on a clean line.
    if (share >= 1) line += "\r\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

// Only floating-point values are shortened for display; whole numbers and other JSON values keep
// their JSON text.
std::string setting_text(const Json& value) { return value.is_number_float() ? lab::report_number(value.get<double>(), 4) : json_to_text(value); }

// The dash keeps a figure that could not be had apart from a real zero.
std::string optional_text(const std::optional<double>& value, int decimals) {
  return value ? lab::report_number(*value, decimals) : "-";
}


// The 99th percentile is named only when latencies are drawn; with a fixed latency the median is
// simply the latency.
std::string latency_text(const lab::LatencySetting& latency) {
  if (latency.drawn())
    return fmt::format("latency median {} ms, p99 {} ms", lab::report_number(latency.median_ms, 1),
                       lab::report_number(latency.p99_ms, 1));
  return fmt::format("latency {} ms", lab::report_number(latency.median_ms, 1));
}

struct Ranking {
  // Used for sorting rows, for choosing in a walk-forward, and for the captions, so the three
  // agree.
  lab::Objective objective = lab::Objective::net;
  std::vector<lab::RowLimit> limits;
};

// The first objective or limit that cannot be parsed ends the command as wrong usage.
Ranking ranking_of(const LabOptions& options) {
  try {
    Ranking ranking;
    ranking.objective = lab::parse_objective(options.objective);
    for (const auto& limit : options.limits) ranking.limits.push_back(lab::parse_limit(limit));
    return ranking;
  } catch (const std::invalid_argument& error) {
    throw UsageError{error.what()};
  }
}

// Only called when --seeds was given; run_lab supplies the single seed itself otherwise.
std::vector<std::uint64_t> seeds_of(const std::string& text) {
  try {
    return lab::parse_seed_range(text);
  } catch (const std::invalid_argument& error) {
    throw UsageError{error.what()};
  }
}

std::string objective_caption(lab::Objective objective) {
  // There is no default case, so compilers that check enum switches can point out a new objective
  // that lacks a caption. The return after the switch serves values outside the enumerators.
  switch (objective) {
    case lab::Objective::net: return "net pts/h";
    case lab::Objective::points: return "pts/h";
    case lab::Objective::cost_per_1000_points: return "cost $/1k pts (least first)";
  }
  return "net pts/h";
}

std::string objective_text(lab::Objective objective, double value) {
  // An infinite or undefined objective has no meaningful figure to print.
  if (!std::isfinite(value)) return "-";
  // Costs are small dollar amounts and get three decimals; the points figures are rounded to whole
  // numbers.
  return lab::report_number(value, objective == lab::Objective::cost_per_1000_points ? 3 : 0);
}

// Builds headings and cells separately, so a column added to one must be added to the other at the
// same place. The rows must already be ranked, because the number in the second column is just the
// position in the vector.
std::string table_of(const std::vector<lab::LabRow>& rows, const std::vector<std::string>& swept_keys,
                     lab::Objective objective) {
  // Decides on the worst column for the whole table, for the heading and the cells alike. One row
  // averaged over several seeds is enough to show it; rows without a worst figure then get a dash.
  const bool many_seeds = std::any_of(rows.begin(), rows.end(), [](const lab::LabRow& row) { return row.seeds > 1; });
  std::vector<std::string> headings = {"", "#"};
  for (const auto& key : swept_keys) headings.push_back(key);
  for (const char* heading : {"pts/h", "ideal %", "maker h", "2-sided %", "fills/h", "flat med s", "flat max s",
                              "PnL $/h", "PnL $/1k pts", "guard", "req/h", "crossed %", "net pts/h", "cost $/1k pts"})
    headings.emplace_back(heading);
  if (many_seeds) headings.emplace_back("worst");
  headings.emplace_back("front");
  // Heading and cell loops both walk ideal_parts(), which keeps these last columns aligned.
  for (const lab::IdealPart part : lab::ideal_parts()) headings.emplace_back(lab::ideal_part_heading(part));
  std::vector<std::vector<std::string>> cells;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const lab::LabRow& row = rows[i];
    std::vector<std::string> line = {row.current ? "*" : "", std::to_string(i + 1)};
    for (const auto& key : swept_keys) line.push_back(setting_text(row.settings[key]));
    line.push_back(lab::report_number(row.points_per_hour, 0));
    line.push_back(lab::report_number(row.ideal_share * 100, 1));
    line.push_back(lab::report_number(row.maker_hours, 4));
    line.push_back(lab::report_number(row.two_sided_share * 100, 1));
    line.push_back(lab::report_number(row.fills_per_hour, 1));
    line.push_back(optional_text(row.fill_to_flat_median, 1));
    line.push_back(optional_text(row.fill_to_flat_max, 1));
    line.push_back(lab::report_number(row.pnl_per_hour, 3));
    line.push_back(optional_text(row.pnl_per_1000_points, 3));
    line.push_back(std::to_string(row.guard_trips));
    line.push_back(lab::report_number(row.requests_per_hour, 0));
    // The share is scaled to percent only when present, so a missing one still reaches
    // optional_text as missing.
    line.push_back(optional_text(row.crossed_on_arrival_share ? std::optional<double>(*row.crossed_on_arrival_share * 100) : std::nullopt, 2));
    // The mark warns that the run behind this row ended before its full time.
    line.push_back(lab::report_number(row.net_points_per_hour, 0) + (row.stopped_early ? " (stopped)" : ""));
    const auto cost = lab::cost_per_1000_points(row);
    line.push_back(cost ? lab::report_number(*cost, 3) : "-");
    if (many_seeds)
      line.push_back(row.worst_objective
                         ? fmt::format("{} (seed {})", objective_text(objective, *row.worst_objective),
                                       row.worst_seed.value_or(0))
                         : "-");
    // The two marks are independent: a row on the front may also lie outside the limits and then
    // shows both.
    line.push_back(std::string(row.pareto_front ? "◆" : "") + (row.meets_limits ? "" : "✗"));
    for (const lab::IdealPart part : lab::ideal_parts())
      line.push_back(lab::report_number(row.ideal_parts[part] * 100, 1));
    cells.push_back(std::move(line));
  }
  return render_table(headings, cells);
}

// Splits at the first comma: "6,2" gives 6 hours of fitting and 2 of testing. Without a comma the
// whole text is taken as the first number and the second stays empty, so "6" is refused.
std::pair<double, double> walk_forward_hours(const std::string& text) {
  const std::size_t comma = text.find(',');
  const auto fit = parse_decimal(trim(std::string_view(text).substr(0, comma)));
  std::optional<double> test;
  if (comma != std::string::npos) test = parse_decimal(trim(std::string_view(text).substr(comma + 1)));
  // Written as a negated comparison so that a NaN is refused too; infinity needs the separate
  // test.
  if (!fit || !test || !(*fit > 0) || !(*test > 0) || !std::isfinite(*fit) || !std::isfinite(*test))
    throw UsageError{fmt::format("--walk-forward takes FIT,TEST hours, both above 0: {}", text)};
  return {*fit, *test};
}

std::string hours_text(double hours) { return lab::report_number(hours, 2) + " h"; }

// Names a set by its swept values only, for example "a 1 · b 2" for keys a and b. A key the set
// lacks is shown as a JSON null. With nothing swept there is nothing to tell sets apart, hence the
// fixed text.
std::string chosen_text(const Json& settings, const std::vector<std::string>& swept_keys) {
  std::string text;
  for (const auto& key : swept_keys)
    text += fmt::format("{}{} {}", text.empty() ? "" : " · ", key, setting_text(settings.contains(key) ? settings[key] : Json()));
  return text.empty() ? "(the current set)" : text;
}

// Declared ahead because run_walk_forward calls it before its definition.
void write_file(const std::string& path, const std::string& text);

// Hands the sets to lab::walk_forward, then prints one line per window and a closing line for the
// whole. Each line compares the set picked on the fitting window with the current set over the
// same testing time. JSON is written only when a file was named.
int run_walk_forward(const SettingsSets& sets, const Market& market, const LabOptions& options, const Ranking& ranking,
                     unsigned threads) {
  const auto [fit_hours, test_hours] = walk_forward_hours(options.walk_forward);
  const lab::LabConditions& conditions = market.conditions;
  const auto started = std::chrono::steady_clock::now();
  // A random walk is turned into a path up front, so this mode works on a given price sequence
  // whichever market was chosen.
  const lab::PricePath path = conditions.market.path ? *conditions.market.path : lab::random_walk_path(conditions);
  lab::WalkForwardPlan plan;
  plan.fit_hours = fit_hours;
  plan.test_hours = test_hours;
  plan.objective = ranking.objective;
  plan.limits = ranking.limits;
  plan.usd_per_1000_points = options.usd_per_1000_points;
  plan.threads = threads;
  // The search finds an entry because settings_sets put current into sets; otherwise the index
  // would be one past the end.
  const std::size_t current =
      static_cast<std::size_t>(std::find(sets.sets.begin(), sets.sets.end(), sets.current) - sets.sets.begin());
  lab::WalkForwardReport report;
  try {
    // Lives until the end of the try block, so it covers the simulations but not the printing
    // below.
    const lab::QuietGrinders quiet;
    report = lab::walk_forward(sets.sets, current, conditions, path, plan, progress_bar(sets.sets.size()));
  } catch (const std::invalid_argument& error) {
    // Window lengths or other inputs that walk_forward rejects are reported as wrong usage.
    throw UsageError{error.what()};
  }
  const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::vector<std::vector<std::string>> cells;
  // Shared by the window lines and the closing line, so that their four test columns stay in the
  // same order.
  const auto figures = [](std::vector<std::string>& line, const lab::LabRow& row) {
    line.push_back(lab::report_number(row.points_per_hour, 0));
    line.push_back(lab::report_number(row.fills_per_hour, 1));
    line.push_back(lab::report_number(row.pnl_per_hour, 3));
    line.push_back(lab::report_number(row.net_points_per_hour, 0));
  };
  for (std::size_t i = 0; i < report.windows.size(); ++i) {
    const lab::WalkForwardWindow& window = report.windows[i];
    // The fitting span ends at the hour where the testing span starts. With bounds 0, 6 and 8 the
    // cells show 0 to 6 hours and 6 to 8 hours.
    std::vector<std::string> line = {std::to_string(i + 1),
                                     fmt::format("{}–{}", hours_text(window.fit_from_hours), hours_text(window.test_from_hours)),
                                     fmt::format("{}–{}", hours_text(window.test_from_hours), hours_text(window.test_to_hours)),
                                     chosen_text(window.fit.settings, sets.swept_keys),
                                     objective_text(ranking.objective, lab::objective_value(window.fit, ranking.objective))};
    figures(line, window.test);
    // The current set's result on the same testing window, placed beside the pick's net for
    // comparison.
    line.push_back(lab::report_number(window.current_test.net_points_per_hour, 0));
    cells.push_back(std::move(line));
  }
  // The first five cells stand in for the window, fit, test, pick and fit figure columns; four
  // figures and the current set's net complete the ten headings below.
  std::vector<std::string> total = {"all", "", fmt::format("{} windows", report.windows.size()), "out of sample", ""};
  figures(total, report.out_of_sample);
  total.push_back(lab::report_number(report.current_out_of_sample.net_points_per_hour, 0));
  cells.push_back(std::move(total));

  // In this report worst_seed carries a window number, and 0 is printed when there is none. The
  // thread count is capped at the number of sets, as more threads than sets are not counted as
  // used.
  std::cout << fmt::format("walk-forward: fit {}, test {}, stepping by {} · {} · {} · {} sets on {} threads in {:.1f} s\n\n",
                           hours_text(fit_hours), hours_text(test_hours), hours_text(test_hours), market.text,
                           latency_text(conditions.latency), sets.sets.size(), std::min<std::size_t>(threads, sets.sets.size()),
                           wall_seconds)
            << render_table({"window", "fit", "test", "picked on the fit", fmt::format("fit {}", objective_caption(ranking.objective)),
                             "test pts/h", "test fills/h", "test PnL $/h", "test net", "current's test net"},
                            cells)
            << "\n\n"
            << fmt::format("Each window's pick ranked first by {} on its fitting window{}; its test figures are out of "
                           "sample. The worst window's net: {} (window {}). The current set, kept all along: {} net "
                           "pts/h.\n",
                           objective_caption(ranking.objective), ranking.limits.empty() ? "" : " within the limits",
                           report.out_of_sample.worst_objective
                               ? objective_text(ranking.objective, *report.out_of_sample.worst_objective)
                               : "-",
                           report.out_of_sample.worst_seed.value_or(0),
                           lab::report_number(report.current_out_of_sample.net_points_per_hour, 0));
  // Flushed before the file is written, so the table is already out if writing throws.
  std::cout.flush();
  if (!options.json_file.empty()) {
    Json windows = Json::array();
    // rows_json takes a list of rows, so a single row is wrapped in a list and taken out again.
    // This gives each test result the same fields as a row of the ordinary JSON output.
    for (const auto& window : report.windows)
      windows.push_back({{"fit_from_hours", window.fit_from_hours}, {"test_from_hours", window.test_from_hours},
                         {"test_to_hours", window.test_to_hours}, {"chosen", window.fit.settings},
                         {"fit_objective", lab::objective_value(window.fit, ranking.objective)},
                         {"test", lab::rows_json({window.test}, conditions, options.usd_per_1000_points)["rows"][0]},
                         {"current_test_net_points_per_hour", window.current_test.net_points_per_hour}});
    Json out = {{"fit_hours", fit_hours}, {"test_hours", test_hours},
                {"objective", std::string(lab::objective_name(ranking.objective))}, {"windows", windows},
                {"out_of_sample", lab::rows_json({report.out_of_sample}, conditions, options.usd_per_1000_points)["rows"][0]},
                {"current_out_of_sample",
                 lab::rows_json({report.current_out_of_sample}, conditions, options.usd_per_1000_points)["rows"][0]}};
    // Written with an indent of two and a closing newline, like the JSON of an ordinary run.
    write_file(options.json_file, out.dump(2) + "\n");
  }
  return kExitOk;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error(fmt::format("cannot write {}", path));
}

}  // namespace

// Binds each option to a field of options, which must outlive the parsing. Ranges and file
// existence are checked by the parser; sweeps, limits, seeds and the objective are kept as text
// and parsed later by the run.
void add_lab_command(CLI::App& lab, LabOptions& options) {
  lab.add_option("--hours", options.hours, "hours of market time per set (default 24; with --prices: the path's span)")
      ->check(CLI::Range(0.001, 24.0 * 365));
  lab.add_option("--settings", options.settings_file,
                 "JSON file of strategy settings laid over the accounts file's settings block (as --headless takes it)")
      ->check(CLI::ExistingFile);
  lab.add_option("--sweep", options.sweeps,
                 "key=v1,v2,... : run every combination of these values (repeat for more keys; settings units, "
                 "position_close_cooldown in seconds)");
  lab.add_option("--volatility", options.volatility,
                 "random walk: standard deviation of the mark per √second, in bps (default 1)")
      ->check(CLI::Range(0.0, 1000.0));
  // Kept so that --seeds can exclude it: a single seed and a range of seeds would contradict each
  // other.
  auto* seed = lab.add_option("--seed", options.seed, "seed of the random walk and of drawn latencies (default 1)");
  lab.add_option("--seeds", options.seeds,
                 "A-B: run every set on each seed from A to B and rank by the mean; the worst seed is shown")
      ->excludes(seed);
  lab.add_option("--objective", options.objective,
                 "rank by net (net points an hour, default), points (points an hour) or cost_per_1000_points "
                 "(fees and hedging per 1,000 points, least first)");
  lab.add_option("--limit", options.limits,
                 "field<=value (also >=, <, >; repeat for more): rows outside rank last, marked ✗; fields: "
                 "fills_per_hour, max_unflat_s, points_per_hour, net_points_per_hour, cost_per_hour, "
                 "cost_per_1000_points, ideal_share, two_sided_share, requests_per_hour");
  auto* prices = lab.add_option("--prices", options.prices_file,
                                 "CSV price path (time,price per line) instead of the random walk")
                      ->check(CLI::ExistingFile);
  // Both options set the price path, so the parser accepts only one of them.
  lab.add_flag("--history-prices", options.history_prices,
               "follow the mark prices the history recorded (the latest unbroken stretch; with --hours: its last hours)")
      ->excludes(prices);
  lab.add_option("--latency-ms", options.latency_ms, "request latency in ms (default 50)")->check(CLI::Range(0.0, 600000.0));
  lab.add_option("--latency-p99-ms", options.latency_p99_ms,
                 "draw latencies log-normally with the --latency-ms median and this 99th percentile")
      ->check(CLI::Range(0.0, 600000.0));
  lab.add_option("--balance", options.balance, "starting balance in USD (default 10000)")->check(CLI::Range(10.0, 1e12));
  // Zero is outside the range, which leaves it free to mean "not given" in run_lab.
  lab.add_option("--threads", options.threads, "sets run at once (default: one per core)")->check(CLI::Range(1u, 1024u));
  lab.add_option("--point-value", options.usd_per_1000_points,
                 "USD that 1,000 points are worth, to weigh the hedging cost against them (default: the settings' "
                 "usd_per_1000_points, 1 unless set)")
      ->check(CLI::Range(1e-9, 1e12));
  lab.add_option("--walk-forward", options.walk_forward,
                 "FIT,TEST hours: over the market's span (the random walk's --hours, or the price path), pick the "
                 "best set on each fitting window and report it on the testing window after it; the windows step "
                 "by TEST");
  lab.add_option("--csv", options.csv_file, "also write the rows as CSV to this file");
  lab.add_option("--json", options.json_file, "also write the rows and conditions as JSON to this file");
  auto* replay = lab.add_flag("--replay-history", options.replay_history,
                              "lab against live: replay each recorded day on the marks the history kept of it, with "
                              "each account's settings (the global ones and its overrides), and print the day's "
                              "points, fills and cost live beside the lab's");
  lab.add_option("--account", options.replay_account, "with --replay-history: one account, by name or wallet address")
      ->needs(replay);
  lab.add_option("--days", options.replay_days,
                 "with --replay-history: the last N days (UTC, today's included; default 7; the history keeps 30)")
      ->check(CLI::Range(1, 30))
      ->needs(replay);
  // get_option throws for a name it does not know, so this loop must come after the options it
  // lists. Settings, seed, latency, balance and threads are not listed and may be combined with a
  // replay.
  for (const char* other : {"--hours", "--sweep", "--volatility", "--seeds", "--objective", "--limit", "--prices",
                            "--history-prices", "--point-value", "--walk-forward", "--csv", "--json"})
    replay->excludes(lab.get_option(other));
}

// --point-value when given, else what the current settings say 1,000 points are worth.
double point_value_of(const SettingsSets& sets, const LabOptions& options, const CLI::App& command) {
  // The count is needed because the field has a default value. An explicit 1 therefore wins over a
  // 2.5 in the settings, while without the option 2.5 is used.
  if (command.get_option("--point-value")->count() > 0) return options.usd_per_1000_points;
  const auto it = sets.current.find("usd_per_1000_points");
  // A setting that is missing or not a number leaves the option's default in force.
  return it != sets.current.end() && it->is_number() ? it->get<double>() : options.usd_per_1000_points;
}

// Settles settings, market and ranking first, so that wrong usage shows before long simulations.
// Then it either hands over to the walk-forward, or runs each set on each seed, reduces the
// results to one row per set, ranks and prints them. UsageError becomes kExitUsage here; other
// exceptions pass on to the caller.
int run_lab(const EntryOptions& entry, const LabOptions& given_options, const CLI::App& command) {
  // Outside the try: a replay deals with its own errors and needs none of the set-up below.
  if (given_options.replay_history) return run_lab_replay(entry, given_options);
  try {
    const SettingsSets sets = settings_sets(entry, given_options);
    LabOptions options = given_options;
    // One point value is used for all rows, even if usd_per_1000_points itself is swept, so their
    // net figures are weighed alike.
    options.usd_per_1000_points = point_value_of(sets, given_options, command);
    const Market market = market_of(entry, options, command);
    const lab::LabConditions& conditions = market.conditions;
    // hardware_concurrency may return 0 when the number of cores is unknown; at least one thread
    // is used then.
    const unsigned threads = options.threads > 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());

    const Ranking ranking = ranking_of(options);
    if (!options.walk_forward.empty()) {
      // The parser does not exclude these combinations, so they are refused here, before the
      // walk-forward starts.
      if (!options.seeds.empty()) throw UsageError{"--walk-forward runs one market: give --seed, not --seeds"};
      if (!options.csv_file.empty()) throw UsageError{"--walk-forward writes its windows with --json, not --csv"};
      return run_walk_forward(sets, market, options, ranking, threads);
    }
    // Without --seeds the list holds the one seed of the conditions, so the loop below serves both
    // cases.
    const std::vector<std::uint64_t> seeds =
        options.seeds.empty() ? std::vector<std::uint64_t>{conditions.market.seed} : seeds_of(options.seeds);

    const auto started = std::chrono::steady_clock::now();
    // rows_per_set[i][k]: set i on seed k.
    std::vector<std::vector<lab::LabRow>> rows_per_set(sets.sets.size());
    {
      // Confined to this block together with the bar, so both are gone before the report is
      // printed.
      const lab::QuietGrinders quiet;
      const auto progress = progress_bar(sets.sets.size() * seeds.size());
      // Seeds are taken one after another; the threads are spent on the sets within a seed.
      for (std::size_t k = 0; k < seeds.size(); ++k) {
        // The copy changes only the seed. A price path, if there is one, stays shared through its
        // pointer, and the seed then still matters for drawn latencies.
        lab::LabConditions on_seed = conditions;
        on_seed.market.seed = seeds[k];
        // Turns progress within one seed into progress over all. Halfway through the second of
        // four seeds, k is 1 and the share is (1 + 0.5) / 4 = 0.375.
        const auto share_of_all = [&](double share) {
          if (progress) progress((static_cast<double>(k) + share) / static_cast<double>(seeds.size()));
        };
        const std::vector<lab::StrategyFigures> figures = lab::run_sets(sets.sets, on_seed, threads, share_of_all);
        // Relies on run_sets returning its figures in the order of the sets.
        for (std::size_t i = 0; i < sets.sets.size(); ++i)
          rows_per_set[i].push_back(lab::lab_row(sets.sets[i], figures[i], options.usd_per_1000_points));
      }
    }
    const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::vector<lab::LabRow> rows;
    for (std::size_t i = 0; i < sets.sets.size(); ++i) {
      // A single seed's row is used as it is, with no mean taken, and the table then has no reason
      // for a worst column.
      rows.push_back(seeds.size() == 1 ? rows_per_set[i].front()
                                       : lab::mean_over_seeds(rows_per_set[i], seeds, ranking.objective));
      // Must be done before ranking, which reorders rows so that index i no longer leads to the
      // matching set.
      rows.back().current = sets.sets[i] == sets.current;
    }
    lab::rank_rows(rows, ranking.objective, ranking.limits);

    std::string settings_line;
    for (auto it = sets.current.begin(); it != sets.current.end(); ++it) {
      // A swept key has no single value for the report, so this line only marks it; the table
      // gives its value in each row.
      const bool swept = std::find(sets.swept_keys.begin(), sets.swept_keys.end(), it.key()) != sets.swept_keys.end();
      settings_line += fmt::format("{}{} {}", settings_line.empty() ? "" : " · ", it.key(),
                                   swept ? "(swept)" : setting_text(it.value()));
    }
    // With 16 threads allowed and 3 sets, 3 is printed.
    const std::size_t used_threads = std::min<std::size_t>(threads, rows.size());
    std::cout << fmt::format("{} h of market time per set · {} · {} · {} set{} on {} thread{} in {:.1f} s\n",
                             lab::report_number(conditions.hours, 3), market.text,
                             latency_text(conditions.latency), rows.size(), rows.size() == 1 ? "" : "s", used_threads,
                             used_threads == 1 ? "" : "s", wall_seconds)
              << "settings: " << settings_line << "\n\n"
              << table_of(rows, sets.swept_keys, ranking.objective) << "\n\n"
              << fmt::format("* your current settings. net pts/h: points less the realised PnL (fees and hedging) at "
                             "${} per 1,000 points. Sorted by {}{}. ◆: no other row{} earns more points at less cost.{}\n",
                             lab::report_number(options.usd_per_1000_points, 4), objective_caption(ranking.objective),
                             seeds.size() > 1 ? ", the mean over the seeds (worst: the worst seed's figure)" : "",
                             ranking.limits.empty() ? "" : " within the limits",
                             ranking.limits.empty() ? "" : " ✗: outside a limit, ranked last.");
    // Pushes the table out first, so that a failure to write a file does not lose it.
    std::cout.flush();

    std::vector<std::string> keys;
    // The CSV gets the keys of all the tab settings, not only the swept ones, so a row can be
    // traced back to its set without the printed settings line.
    for (const StrategySetting* setting : kTabSettings) keys.emplace_back(setting->key);
    if (!options.csv_file.empty()) write_file(options.csv_file, lab::rows_csv(rows, keys));
    if (!options.json_file.empty())
      write_file(options.json_file, lab::rows_json(rows, conditions, options.usd_per_1000_points).dump(2) + "\n");
    return kExitOk;
  } catch (const UsageError& error) {
    std::cerr << "❌ " << error.message << std::endl;
    return kExitUsage;
  }
}

}  // namespace campaign_desk::app
