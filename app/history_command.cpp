/*
 * Declares the history export subcommand and runs it: the time bounds are parsed, the store is
 * opened read-only and the selected rows are printed. The options are stored as plain text while
 * the command line is parsed, and run_history_command turns them into a query afterwards. Data
 * goes to standard output and messages to standard error, so redirected output holds rows only.
 */
#include "app/history_command.h"

#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "app/entry_context.h"
#include "app/entry_points.h"
#include "history/history_export.h"
#include "history/history_settings.h"
#include "history/history_store.h"

namespace campaign_desk::app {
namespace {

// Empty text is no error: it yields nothing, and the caller fills in its own open bound.
std::optional<std::int64_t> time_option(const std::string& text, const char* name) {
  if (text.empty()) return std::nullopt;
  const auto time = parse_utc_time(text);
  if (!time) throw CLI::ValidationError(name, "expects a UTC date or time such as 2026-12-01 or 2026-12-01T08:30");
  return time;
}

}  // namespace

void add_history_commands(CLI::App& history, HistoryCommandOptions& options) {
  // Exactly one subcommand must be given. The options are bound by reference, so the struct must
  // outlive the parsing.
  history.require_subcommand(1);
  CLI::App* exporting = history.add_subcommand("export", "print the accounts' history (CSV or JSON) on standard output");
  exporting->add_option("--since", options.since, "first time included (UTC): YYYY-MM-DD or YYYY-MM-DDTHH:MM");
  exporting->add_option("--until", options.until, "first time no longer included (UTC)");
  exporting->add_option("--account", options.account, "one account, by name or wallet address");
  exporting->add_option("--format", options.format, "csv (default) or json")->check(CLI::IsMember({"csv", "json"}));
  exporting->add_flag("--hourly", options.hourly,
                      "hourly rows (kept two years) instead of the 5-minute rows (kept 30 days)");
}

int run_history_command(const EntryOptions& entry, const HistoryCommandOptions& options) {
  HistoryQuery query;
  try {
    query.since = time_option(options.since, "--since").value_or(0);
    // Without --until the bound is the largest 64-bit time, so no realistic row is cut off.
    query.until = time_option(options.until, "--until").value_or(INT64_MAX);
  } catch (const CLI::ValidationError& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  }
  if (!options.account.empty()) query.account = options.account;
  query.resolution = options.hourly ? HistoryResolution::kHourly : HistoryResolution::kFine;

  const EntryContext context(entry, EntryContext::Exchange::not_needed);
  const std::filesystem::path file = context.data_dir() / kHistoryFileName;
  // A missing file is reported as a failure rather than as wrong usage, since the options
  // themselves were fine.
  if (!std::filesystem::exists(file)) {
    std::cerr << fmt::format("❌ 还没有历史记录：{}", file.string()) << std::endl;
    return kExitFailure;
  }
  HistoryStore store(file, SqliteDatabase::Mode::kReadOnly);
  const auto rows = store.rows(query);
  std::cout << (options.format == "json" ? history_json(rows) : history_csv(rows)) << std::flush;
  return kExitOk;
}

}  // namespace campaign_desk::app
