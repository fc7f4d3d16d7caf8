#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "app/metrics_server.h"

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::app {

// --metrics-listen HOST:PORT, for the window and the headless runner; a
// malformed address is bad usage.
CLI::Option* add_metrics_option(CLI::App& app, std::string& listen);

// The exposition of a scrape: every logged-in account's figures, the live
// monitor's counters over the store and the process's own figures.
std::string metrics_exposition(const AccountManager& manager);

// The endpoint `listen` (the option's value) asks for, serving the figures
// of `manager`, which must outlive it; nothing when `listen` is empty.
// Throws std::runtime_error when it cannot listen.
std::unique_ptr<MetricsServer> start_metrics_endpoint(const std::string& listen, const AccountManager& manager);

}  // namespace campaign_desk::app
