#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_figures.h"
#include "accounts/monitor_figures.h"
#include "app/process_figures.h"
#include "common/text.h"
#include "exchange/request_budget.h"

namespace campaign_desk::app {

// The Content-Type of metrics_text's output.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The Prometheus text exposition (format 0.0.4) of the accounts' figures,
// the live monitor's counters and the process's figures (absent when they
// could not be read). Each account's series carry its name and its wallet
// address shortened (short_wallet); gauges whose value is not known yet
// (balance, probe latency, last placement, points that cannot be read) are
// left out rather than given a made-up value.
//
// The egresses' series (accounts, capacity, requests sent, refused, waits
// for a turn) carry the egress's name: its proxy without credentials, or
// "direct".
std::string metrics_text(const std::vector<AccountFigures>& accounts, const MonitorCounters& counters,
                         const std::optional<ProcessFigures>& process, const std::vector<EgressPlan>& egresses = {});

// "0x1234…abcd": enough of a wallet address to tell accounts apart on a
// dashboard (common/text.h).
using campaign_desk::short_wallet;

// A label value with backslash, double quote and line feed escaped.
std::string escape_label_value(std::string_view value);

}  // namespace campaign_desk::app
