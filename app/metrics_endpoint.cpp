#include "app/metrics_endpoint.h"

#include <stdexcept>

#include "accounts/account_figures.h"
#include "accounts/account_manager.h"
#include "accounts/monitor_figures.h"
#include "app/metrics_text.h"
#include "app/process_figures.h"

namespace campaign_desk::app {

CLI::Option* add_metrics_option(CLI::App& app, std::string& listen) {
  return app.add_option("--metrics-listen", listen,
                        "serve Prometheus metrics at http://HOST:PORT/metrics (off by default); a bare PORT "
                        "listens on 127.0.0.1 only, port 0 on a free port (logged)")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return parse_listen_address(text) ? std::string()
                                              : std::string("expected HOST:PORT, [IPV6]:PORT or PORT");
          },
          ""))
      ->type_name("HOST:PORT");
}

std::string metrics_exposition(const AccountManager& manager) {
  auto accounts = collect_account_figures(manager);
  std::vector<AccountStatsEntry> entries;
  entries.reserve(accounts.size());
  for (const auto& account : accounts) entries.push_back(account.entry);
  const MonitorCounters counters = monitor_counters(manager.get_all_accounts().size(), entries);
  return metrics_text(accounts, counters, read_process_figures());
}

std::unique_ptr<MetricsServer> start_metrics_endpoint(const std::string& listen, const AccountManager& manager) {
  if (listen.empty()) return nullptr;
  const auto address = parse_listen_address(listen);
  if (!address) throw std::invalid_argument("--metrics-listen: expected HOST:PORT");  // the option's check refuses it first
  return std::make_unique<MetricsServer>(*address, [&manager] { return metrics_exposition(manager); });
}

}  // namespace campaign_desk::app
