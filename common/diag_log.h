#pragma once

#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace campaign_desk::diag {

// The diagnostic log: one line per record, "LEVEL:logger:message" with the
// level as DEBUG, INFO, WARNING or ERROR, configured at INFO. Loggers are
// named after their modules. The records reach standard error once the entry
// asks for it (write_to_stderr), and any extra sinks.
inline constexpr const char* kApiLogger = "standx_api";
inline constexpr const char* kAuthLogger = "standx_auth_fixed";
inline constexpr const char* kGrinderLogger = "order_grinder_dual";
inline constexpr const char* kHistoryLogger = "history";
inline constexpr const char* kAccountsLogger = "account_manager";
inline constexpr const char* kProgramLogger = "campaign_desk";

// The named logger; created on first use, sharing the one sink chain.
std::shared_ptr<spdlog::logger> logger(const std::string& name);

// Extra sinks receive every record of every logger (tests capture with one,
// tests/support/log_capture.h).
void add_sink(const spdlog::sink_ptr& sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Every program's entry calls this: from now on standard error gets the
// records, while enabled.
void write_to_stderr();
// Whether standard error gets the records (simulated runs silence it).
void set_stderr_enabled(bool enabled);

// Threshold for all loggers; INFO unless changed.
void set_level(spdlog::level::level_enum level);

// The level of a name as the command line gives it: "debug", "info",
// "warning" or "error"; nothing for any other text.
std::optional<spdlog::level::level_enum> level_from_name(const std::string& name);

// Formats records the same way the standard-error sink does.
std::unique_ptr<spdlog::formatter> make_formatter();

}  // namespace campaign_desk::diag
