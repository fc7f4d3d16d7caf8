/*
 * Turns the metrics options of the command line into a running endpoint. The parsed options name
 * the files from which the access is loaded, and that access is then handed to the start, so a bad
 * file fails before any attempt to listen. Each scrape gathers its text afresh from the account
 * manager, which the server and its retries hold by reference.
 */
#include "app/metrics_endpoint.h"

#include "exchange/request_budget.h"

#include <stdexcept>

#include "accounts/account_figures.h"
#include "accounts/account_manager.h"
#include "accounts/monitor_figures.h"
#include "app/metrics_access.h"
#include "app/metrics_text.h"
#include "app/metrics_web_config.h"
#include "app/process_figures.h"

namespace campaign_desk::app {

CLI::Option* add_metrics_option(CLI::App& app, EntryOptions& entry) {
  CLI::Option* listen =
      app.add_option("--metrics-listen", entry.metrics_listen,
                     "serve Prometheus metrics at http://HOST:PORT/metrics (off by default); a bare PORT "
                     "listens on 127.0.0.1 only, port 0 on a free port (logged)")
          ->check(CLI::Validator(
              [](const std::string& text) {
                // CLI11 takes an empty string as accepted and any other as the error to show.
                return parse_listen_address(text) ? std::string()
                                                  : std::string("expected HOST:PORT, [IPV6]:PORT or PORT");
              },
              ""))
          ->type_name("HOST:PORT");
  // needs(listen) makes this option, like the two below, a usage error when no address is given.
  app.add_option("--metrics-web-config", entry.metrics_web_config,
                 "the metrics endpoint's TLS certificate and logins, in the web configuration file of "
                 "Prometheus's exporters (YAML: tls_server_config with cert_file and key_file, "
                 "basic_auth_users with bcrypt hashes)")
      ->needs(listen)
      ->type_name("FILE");
  app.add_option("--metrics-bearer-token-file", entry.metrics_bearer_token_file,
                 "a bearer token the metrics endpoint also admits (Authorization: Bearer TOKEN): the file's "
                 "first line; only its owner may read the file")
      ->needs(listen)
      ->type_name("FILE");
  // The lower bound of 1 also keeps the retry loop from running without a pause.
  app.add_option("--metrics-retry-every", entry.metrics_retry_every,
                 "seconds between tries to listen when the metrics address cannot be had (default 30)")
      ->needs(listen)
      ->check(CLI::Range(1, 3600))
      ->type_name("SECONDS");
  return listen;
}

// The counters are computed from the same account figures that are printed, so one scrape does not
// mix two readings of them. The total is counted separately: with five accounts and figures for
// three, monitor_counters gets 5 and three entries.
std::string metrics_exposition(const AccountManager& manager) {
  auto accounts = collect_account_figures(manager);
  std::vector<AccountStatsEntry> entries;
  entries.reserve(accounts.size());
  for (const auto& account : accounts) entries.push_back(account.entry);
  const MonitorCounters counters = monitor_counters(manager.get_all_accounts().size(), entries);
  const auto budgets = manager.request_budgets();
  // Without request budgets the text gets an empty list of plans.
  return metrics_text(accounts, counters, read_process_figures(), budgets ? budgets->plan() : std::vector<EgressPlan>());
}

MetricsAccess metrics_access_of(const EntryOptions& entry) {
  MetricsAccess access;
  if (!entry.metrics_web_config.empty()) access = metrics_access(read_metrics_web_config(entry.metrics_web_config));
  // Must follow the web configuration: that assignment replaces the whole access and would drop a
  // token set earlier.
  if (!entry.metrics_bearer_token_file.empty()) access.bearer = read_bearer_token_file(entry.metrics_bearer_token_file);
  return access;
}

std::unique_ptr<RetryingMetricsServer> start_metrics_endpoint(const EntryOptions& entry, MetricsAccess access,
                                                              const AccountManager& manager, UserLog notice) {
  if (entry.metrics_listen.empty()) return nullptr;
  const auto address = parse_listen_address(entry.metrics_listen);
  if (!address) throw std::invalid_argument("--metrics-listen: expected HOST:PORT");  // the option's check refuses it first
  // The outer function runs once per try, so it keeps its own address and access and copies the
  // access into each server; moving it out would leave a second try without TLS or logins. The
  // inner one runs at each scrape.
  return std::make_unique<RetryingMetricsServer>(
      [address = *address, access = std::move(access), &manager] {
        return std::make_unique<MetricsServer>(
            address, [&manager] { return metrics_exposition(manager); }, MetricsServer::Limits{}, access);
      },
      std::chrono::seconds(entry.metrics_retry_every), std::move(notice));
}

}  // namespace campaign_desk::app
