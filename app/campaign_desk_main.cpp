// campaign_desk: maker-reward quoting for StandX accounts. The window by
// default; --headless for a server without a desktop; "accounts ..." to
// manage the accounts file from a shell.
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/entry_points.h"
#include "app/history_command.h"
#include "app/lab_command.h"
#include "app/program_version.h"
#include "app/metrics_endpoint.h"
#include "app/standard_streams.h"
#include "common/console_output.h"
#include "common/process_hardening.h"

// Options are first declared and bound to plain structs, then one parse fills them, then exactly
// one entry is picked and its result becomes the exit code.
int main(int argc, char** argv) {
  campaign_desk::harden_process();  // before any secret is read
  campaign_desk::ignore_broken_pipe_signal();
  campaign_desk::app::use_standard_streams();
  using namespace campaign_desk::app;
  // These structs must outlive the parse: the add_ functions below bind options to them by
  // reference, and the parse writes into them.
  EntryOptions entry;
  HeadlessOptions headless;
  AccountCommandOptions account_options;
  HistoryCommandOptions history_options;

  CLI::App app{"campaign_desk: maker-reward quoting for StandX accounts.\n"
               "Exit codes: 0 done (headless: a clean stop), 1 a failure (headless: an account did not stop in time),\n"
               "2 bad usage or an unreadable accounts file, 3 no account could log in,\n"
               "4 headless: stopped, but orders or positions remain on the exchange (or it could not be asked)."};
  app.fallthrough();  // the shared options may also follow a subcommand
  app.set_version_flag("--version", version_text("campaign_desk"));
  add_entry_options(app, entry);
  add_headless_options(app, headless);
  CLI::Option* metrics = add_metrics_option(app, entry);
  CLI::App* accounts = app.add_subcommand("accounts", "list, add, remove or configure accounts of the accounts file");
  // Naming the metrics option together with this subcommand is a parse error, so it ends as bad
  // usage instead of being silently ignored.
  accounts->excludes(metrics);
  add_account_commands(*accounts, entry, account_options);
  CLI::App* history = app.add_subcommand("history", "the accounts' recorded history: export");
  history->excludes(metrics);
  add_history_commands(*history, history_options);
  CLI::App* paths = app.add_subcommand("paths", "print the data folder in use (accounts, key file, logs) and why");
  paths->excludes(metrics);
  LabOptions lab_options;
  CLI::App* lab = app.add_subcommand("lab", "run strategy settings on a simulated market in virtual time and compare them");
  lab->excludes(metrics);
  add_lab_command(*lab, lab_options);

  // A value here means the run is over: 0 after --help or --version, 2 after a bad command line.
  if (const auto exit_code = parse_command_line(app, argc, argv)) return *exit_code;

  try {
    // Subcommands are tested before the headless options, so `--headless accounts list` runs the
    // account command and starts no quoting.
    if (accounts->parsed()) return run_account_command(entry, account_options, *accounts);
    if (history->parsed()) return run_history_command(entry, history_options);
    if (paths->parsed()) return run_paths_command(entry);
    if (lab->parsed()) return run_lab(entry, lab_options, *lab);
    // --demo-accounts counts on its own: `--demo-accounts 5` leaves enabled false but still runs
    // headless.
    if (headless.enabled || headless.demo_accounts > 0) return run_headless(entry, headless);
    return run_window(entry, argc, argv);
  } catch (const std::exception& error) {
    // Only what an entry lets through arrives here and ends with 1; run_headless, for one, turns
    // its own usage errors into 2 first.
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return kExitFailure;
  }
}
