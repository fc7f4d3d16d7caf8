// sandbox_exchange: the local simulated exchange as a program. Prints where
// it listens and how to point campaign_desk at it, then serves until SIGINT
// or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/program_version.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/process_hardening.h"
#include "common/open_file_limit.h"
#include "sandbox/sandbox_exchange.h"
#include "sandbox/sessions.h"

namespace {

using campaign_desk::sandbox::ClockMode;
using campaign_desk::sandbox::SandboxExchange;
using campaign_desk::sandbox::SandboxSettings;

// The three flags have no field of their own type in the settings, so they are kept beside them
// and main folds them in once parsing has succeeded.
struct CommandLine {
  SandboxSettings settings;
  bool no_control = false;
  bool manual_clock = false;
  bool no_rate_limits = false;
};

// Binds each option to a field of `line` by reference, so `line` must outlive the parse. An option
// that is not given leaves its field at the value SandboxSettings set, which makes those initial
// values the defaults.
void add_options(CLI::App& app, CommandLine& line) {
  SandboxSettings& settings = line.settings;

  app.add_option("--perps-port", settings.perps_port, "port of the perpetuals origin (0: a free port)");
  app.add_option("--offchain-port", settings.offchain_port, "port of the off-chain origin (0: a free port)");
  app.add_option("--seed", settings.seed, "seed of the mark price's random walk");
  app.add_option("--volatility", settings.volatility_bps,
                 "standard deviation of the mark price per sqrt(second), in basis points")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--starting-balance", settings.starting_balance, "USD given to every wallet at its first sign-in");
  // A share, not a percentage: 0.0001 of a 10000 USD notional is 1 USD. The upper bound of 0.1
  // therefore means 10 %, and a figure typed in percent, such as 1, is refused.
  app.add_option("--maker-fee-rate", settings.maker_fee_rate,
                 "fee of a resting order's fill, as a share of its notional (default 0.0001, the exchange's 0.01 %)")
      ->check(CLI::Range(0.0, 0.1));
  app.add_option("--taker-fee-rate", settings.taker_fee_rate,
                 "fee of a fill on arrival (market orders, crossing limit orders), as a share of its notional "
                 "(default 0.0004, the exchange's 0.04 %)")
      ->check(CLI::Range(0.0, 0.1));
  app.add_option("--leverage", settings.default_leverage, "leverage of a symbol until the account changes it")
      ->check(CLI::Range(1, 100));
  app.add_option("--ca-file", settings.ca_file, "where to write the CA certificate (default: a temporary folder)");
  app.add_flag("--points-as-text", settings.points_as_text, "answer maker_point as decimal text instead of a number");
  app.add_option("--points-per-btc-hour", settings.rewards.points_per_btc_hour,
                 "raw maker points per BTC resting an hour at the full tier");
  // Left empty, this field later tells main that a token has to be generated, so an empty value
  // given by hand counts as none.
  app.add_option("--control-token", settings.control_token,
                 "secret for the /sandbox/ control endpoint (default: a random one, printed)");
  app.add_flag("--no-control", line.no_control, "disable the /sandbox/ control endpoint");
  app.add_flag("--manual-clock", line.manual_clock, "time moves only through POST /sandbox/advance");
  app.add_option("--token-seconds", settings.max_token_seconds,
                 "longest bearer token lifetime granted at sign-in, in seconds (default: seven days)")
      ->check(CLI::PositiveNumber);
  app.add_option("--max-connections", settings.connection_limits.max_connections,
                 "connections each listener keeps open at once; more are refused")
      ->check(CLI::PositiveNumber);

  // A reference, not a copy: the options below write straight into the settings that the exchange
  // is built from.
  campaign_desk::sandbox::RateLimits& limits = settings.rate_limits;
  app.add_flag("--no-rate-limits", line.no_rate_limits,
               "do not enforce the exchange's request limits (429 answers); for measuring the program alone");
  app.add_option("--requests-per-ip", limits.requests_per_ip_per_second,
                 "requests accepted from one source address in any one second")
      ->check(CLI::PositiveNumber);
  // Cap, cost and refill work together: with a cap of 100, a cost of 5 and a refill of 10, a full
  // bucket covers 20 requests at once and then two a second.
  app.add_option("--wallet-credit-cap", limits.wallet_credit_cap, "credits a wallet's bucket holds at most")
      ->check(CLI::PositiveNumber);
  app.add_option("--credits-per-request", limits.credits_per_request,
                 "credits a request with a bearer token takes from its wallet's bucket")
      ->check(CLI::PositiveNumber);
  app.add_option("--credit-refill", limits.credit_refill_per_second, "credits added to each wallet's bucket a second")
      ->check(CLI::PositiveNumber);
  app.add_option("--ws-connections-per-ip", limits.ws_connections_per_ip,
                 "stream connections open at once from one source address")
      ->check(CLI::PositiveNumber);
  app.add_option("--new-ws-connections-per-minute", limits.new_ws_connections_per_minute,
                 "new stream connections accepted from one source address in any one minute")
      ->check(CLI::PositiveNumber);
}

// Limits that are switched off hide their numbers, so values given along with --no-rate-limits are
// not shown as if they applied.
std::string rate_limits_text(const campaign_desk::sandbox::RateLimits& limits) {
  if (!limits.enabled) return "off";
  std::ostringstream text;
  text << limits.requests_per_ip_per_second << " requests a second per source address; per wallet "
       << limits.credits_per_request << " credits a request, " << limits.credit_refill_per_second
       << " refilled a second, " << limits.wallet_credit_cap << " at most; streams " << limits.ws_connections_per_ip
       << " open, " << limits.new_ws_connections_per_minute << " new a minute per source address";
  return text.str();
}

// Where the exchange listens and how to point the client at it.
void print_origins(const SandboxExchange& exchange, const SandboxSettings& settings, bool token_generated) {
  // The origins come from the running exchange rather than from the port settings, because a port
  // setting of 0 does not say which free port was taken.
  std::cout << "sandbox exchange running (no real money)\n"
            << "perpetuals origin: " << exchange.perps_origin() << "\n"
            << "off-chain origin:  " << exchange.offchain_origin() << "\n"
            << "CA certificate:    " << exchange.ca_file() << "\n"
            << "rate limits:       " << rate_limits_text(settings.rate_limits) << "\n";
  // A token the user chose stays unprinted; a generated one is only known from here.
  if (!settings.control_token.empty())
    std::cout << "control endpoint:  " << exchange.perps_origin() << "/sandbox/ (header X-Sandbox-Control-Token: "
              << (token_generated ? settings.control_token : std::string("the one given")) << ")\n";
  // The final endl flushes, so a reader behind a pipe gets these lines before main blocks in
  // sigwait.
  std::cout << "point campaign_desk at it with:\n"
            << "  export CAMPAIGN_DESK_PERPS_ORIGIN=" << exchange.perps_origin() << "\n"
            << "  export CAMPAIGN_DESK_OFFCHAIN_ORIGIN=" << exchange.offchain_origin() << "\n"
            << "  export CAMPAIGN_DESK_CA_FILE=" << exchange.ca_file() << "\n"
            << "stop with Ctrl+C" << std::endl;
}

}  // namespace

// The order carries the program: parse, settle the token and flags, block the signals, start the
// exchange, print, wait, stop. The settings must be final before the exchange is constructed from
// them.
int main(int argc, char** argv) {
  campaign_desk::harden_process();  // before any secret is read
  campaign_desk::ignore_broken_pipe_signal();
  campaign_desk::diag::write_to_stderr();
  CommandLine line;
  CLI::App app{"sandbox_exchange: a local simulated StandX-style exchange on 127.0.0.1 (no real money)"};
  add_options(app, line);
  app.set_version_flag("--version", campaign_desk::app::version_text("sandbox_exchange"));
  // On a bad option, and for --help or --version, this macro returns from main with CLI11's exit
  // code, so nothing below runs and no port is opened.
  CLI11_PARSE(app, argc, argv);
  SandboxSettings& settings = line.settings;
  // Decided before the token is filled in, since afterwards a generated token looks like a given
  // one. With no option a random token is made and printed; with "abc" it is kept and not printed;
  // with --no-control it is cleared, even if --control-token was given too, and the control line
  // is left out.
  const bool token_generated = !line.no_control && settings.control_token.empty();
  if (line.no_control) settings.control_token.clear();
  else if (token_generated) settings.control_token = campaign_desk::sandbox::random_url_token(24);
  // Both flags work one way: without them the settings keep the values they already hold.
  if (line.manual_clock) settings.clock = ClockMode::manual;
  if (line.no_rate_limits) settings.rate_limits.enabled = false;

  // Signals are taken by sigwait below, so every thread started from here on
  // must have them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // New threads inherit this mask. A thread with these signals unblocked could receive one, and
  // its default action would end the process without exchange.stop(). A signal that arrives before
  // sigwait stays pending and is taken there.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  campaign_desk::raise_open_file_limit();  // one per served connection, and a few more
  try {
    // Built inside the try block, so an exception while starting is reported below and ends the
    // program with status 1.
    SandboxExchange exchange(settings);
    print_origins(exchange, settings, token_generated);
    int received = 0;
    // Blocks the main thread until either signal comes; both lead to the same orderly stop, so
    // `received` is not looked at.
    sigwait(&signals, &received);
    std::cout << "stopping" << std::endl;
    exchange.stop();
  } catch (const std::exception& error) {
    std::cerr << "sandbox_exchange: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
