/*
 * Binds the shared command-line options to an EntryOptions, parses them, and derives the exchange
 * settings and data folder from the result. The helpers that take an EntryOptions expect the parse
 * to be done: before it they see only defaults. An empty string stands for an option not given,
 * which lets the environment or the built-in rule decide.
 */
#include "app/entry_options.h"

#include <cstdlib>
#include <iostream>

#include "accounts/data_dir.h"
#include "app/entry_points.h"
#include "common/diag_log.h"

namespace campaign_desk::app {

// The options keep references to the fields of `options`, so it must stay alive and in place until
// the parse is over.
void add_entry_options(CLI::App& app, EntryOptions& options) {
  app.add_option("--data-dir", options.data_dir,
                 "folder of accounts.json (default: $REAL_EXEC_DIR; else the program's folder in a build tree, "
                 "$XDG_DATA_HOME/campaign_desk or ~/.local/share/campaign_desk when installed; "
                 "`campaign_desk paths` shows which)");
  app.add_option("--perps-origin", options.perps_origin,
                 "perpetuals origin https://host[:port] (default: $CAMPAIGN_DESK_PERPS_ORIGIN or the real exchange)");
  app.add_option("--offchain-origin", options.offchain_origin,
                 "off-chain origin https://host[:port] (default: $CAMPAIGN_DESK_OFFCHAIN_ORIGIN or the real exchange)");
  app.add_option("--ca-file", options.ca_file,
                 "extra trusted CA certificate, PEM (default: $CAMPAIGN_DESK_CA_FILE); the system CAs stay trusted");
  app.add_flag("--sandbox", options.sandbox,
               "run against the embedded sandbox exchange (no real funds), with data in <data dir>/sandbox");
  app.add_option("--passphrase-file", options.passphrase_file,
                 "file holding the key file's passphrase (else $CAMPAIGN_DESK_PASSPHRASE_FILE, the systemd credential "
                 "campaign_desk_passphrase, or a prompt at a terminal)");
  app.add_option("--log-level", options.log_level,
                 "threshold of the diagnostic log on standard error: debug, info (default), warning or error")
      ->check(CLI::IsMember({"debug", "info", "warning", "error"}))
      ->each([](const std::string& name) {
        // Runs only for a level given on the command line; without one the log keeps the threshold
        // it already has.
        if (const auto level = diag::level_from_name(name)) diag::set_level(*level);
      });
}

// The order of the handlers matters: help, version and extras exceptions all derive from
// ParseError, so the general handler must stay last or it would turn --help into exit code 2.
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ExtrasError&) {
    // app.exit is not called here, since its message would list the extra arguments; this fixed
    // text names none of them.
    std::cerr << app.get_name() << ": 有多余的参数（不予显示，其中可能有私钥）；用 --help 查看用法。"
              << "私钥只能从标准输入或 --key-file 读取" << std::endl;
    return kExitUsage;
  } catch (const CLI::ParseError& error) {
    // Called for its printed message only; the library's own error code is dropped for kExitUsage.
    app.exit(error);
    return kExitUsage;
  }
}

// Each option replaces its own setting alone: with only --perps-origin given, the off-chain origin
// and the CA file still come from the environment.
ExchangeSettings exchange_settings_of(const EntryOptions& options) {
  ExchangeSettings settings = ExchangeSettings::from_environment();
  if (!options.perps_origin.empty()) settings.perps_origin = normalize_origin(options.perps_origin);
  if (!options.offchain_origin.empty()) settings.offchain_origin = normalize_origin(options.offchain_origin);
  if (!options.ca_file.empty()) settings.ca_file = options.ca_file;
  return settings;
}

bool origins_named(const EntryOptions& options) {
  const auto set = [](const char* name) {
    // A variable set to an empty string counts as not named.
    const char* value = std::getenv(name);
    return value && *value;
  };
  // One origin is enough to answer true; the demo run then skips its embedded sandbox unless
  // --sandbox is given.
  return !options.perps_origin.empty() || !options.offchain_origin.empty() || set(ExchangeSettings::kPerpsOriginVariable) ||
         set(ExchangeSettings::kOffchainOriginVariable);
}

std::filesystem::path data_dir_of(const EntryOptions& options) {
  return get_data_dir(options.data_dir.empty() ? std::nullopt : std::optional<std::filesystem::path>(options.data_dir));
}

}  // namespace campaign_desk::app
