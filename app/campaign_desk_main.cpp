// campaign_desk: maker-reward quoting for StandX accounts. The window by
// default; --headless for a server without a desktop; "accounts ..." to
// manage the accounts file from a shell.
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/entry_points.h"

int main(int argc, char** argv) {
  using namespace campaign_desk::app;
  EntryOptions entry;
  HeadlessOptions headless;
  bool headless_mode = false;

  CLI::App app{"campaign_desk: maker-reward quoting for StandX accounts"};
  app.fallthrough();  // the shared options may also follow a subcommand
  add_entry_options(app, entry);
  app.add_flag("--headless", headless_mode, "run without a window: quote the chosen accounts, log to standard output");
  add_headless_options(app, headless);
  CLI::App* accounts = app.add_subcommand("accounts", "list, add, remove or configure accounts of the accounts file");
  add_account_commands(*accounts, entry);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitUsage;
  }

  try {
    if (accounts->parsed()) return run_account_command(entry, *accounts);
    if (headless_mode || headless.demo_accounts > 0) return run_headless(entry, headless);
    return run_window(entry, argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "campaign_desk: " << error.what() << std::endl;
    return kExitFailure;
  }
}
