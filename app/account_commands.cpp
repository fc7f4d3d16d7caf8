// "campaign_desk accounts ...": the accounts file from a shell.
#include <iostream>

#include "app/entry_points.h"

namespace campaign_desk::app {

void add_account_commands(CLI::App& accounts, EntryOptions& entry) {
  (void)entry;
  accounts.require_subcommand(0, 1);
}

int run_account_command(const EntryOptions& entry, const CLI::App& accounts) {
  (void)entry;
  (void)accounts;
  std::cerr << "campaign_desk accounts: not available yet" << std::endl;
  return kExitUsage;
}

}  // namespace campaign_desk::app
