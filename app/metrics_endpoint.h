#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "accounts/session_actions.h"
#include "app/entry_options.h"
#include "app/metrics_access.h"
#include "app/metrics_retry.h"

namespace campaign_desk {
class AccountManager;
}

namespace campaign_desk::app {

// --metrics-listen HOST:PORT, --metrics-web-config FILE,
// --metrics-bearer-token-file FILE and --metrics-retry-every SECONDS, for
// the window and the headless runner; a malformed address is bad usage, and
// so are the others without an address. Returns --metrics-listen, which the commands that end at once
// exclude.
CLI::Option* add_metrics_option(CLI::App& app, EntryOptions& entry);

// The exposition of a scrape: every logged-in account's figures, the live
// monitor's counters over the store and the process's own figures.
std::string metrics_exposition(const AccountManager& manager);

// What --metrics-web-config and --metrics-bearer-token-file ask for, the
// certificate, key and token loaded; open access without them. Throws
// MetricsWebConfigError (bad usage).
MetricsAccess metrics_access_of(const EntryOptions& entry);

// The endpoint --metrics-listen asks for, serving the figures of `manager`,
// which must outlive it; nothing when no address is given. An address that
// cannot be listened on is said once on `notice` and tried again every
// --metrics-retry-every.
std::unique_ptr<RetryingMetricsServer> start_metrics_endpoint(const EntryOptions& entry, MetricsAccess access,
                                                              const AccountManager& manager, UserLog notice);

}  // namespace campaign_desk::app
