#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "exchange/exchange_settings.h"

namespace campaign_desk::app {

// Options every entry takes (the window, the headless runner, the account
// commands, test_auth): where the data live and which exchange to talk to.
struct EntryOptions {
  std::string data_dir;         // empty: the data-directory rule
  std::string perps_origin;     // empty: CAMPAIGN_DESK_PERPS_ORIGIN or the real exchange
  std::string offchain_origin;  // empty: CAMPAIGN_DESK_OFFCHAIN_ORIGIN or the real exchange
  std::string ca_file;          // empty: CAMPAIGN_DESK_CA_FILE or none
  bool sandbox = false;         // the embedded sandbox exchange, with its own data folder
  std::string passphrase_file;  // the key file's passphrase, when it has one (see key_unlock.h)
  std::string log_level = "info";  // the diagnostic log's threshold: debug, info, warning or error
  std::string metrics_listen;   // the window and the headless runner: where to serve metrics (empty: nowhere);
                                // added by add_metrics_option, as are the three below
  std::string metrics_web_config;  // the endpoint's TLS and logins (empty: plain HTTP, no login)
  std::string metrics_bearer_token_file;  // a token the endpoint also admits (empty: none)
  int metrics_retry_every = 30;    // seconds between tries to listen
};

// Adds the options; --log-level takes effect on the diagnostic log as it is parsed.
void add_entry_options(CLI::App& app, EntryOptions& options);

// Parses an entry's command line. Nothing when the entry goes on; otherwise
// its exit code: 0 after --help, 2 on bad usage. Arguments it does not
// expect are refused without being repeated (the parser's own message would
// repeat them, and a private key typed on the command line must not reach
// the output or a log).
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// The environment's exchange settings with the options laid over them.
// Throws std::invalid_argument on an origin that is not https.
ExchangeSettings exchange_settings_of(const EntryOptions& options);

// Whether the options or the environment name an exchange origin.
bool origins_named(const EntryOptions& options);

// The data directory: --data-dir, else the program's rule.
std::filesystem::path data_dir_of(const EntryOptions& options);

}  // namespace campaign_desk::app
