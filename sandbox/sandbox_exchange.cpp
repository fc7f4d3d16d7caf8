/*
 * Assembles the simulated exchange and runs it: a shared core and server state, the API handlers
 * on top, and two HTTPS servers in front. A request reaches a server's callback, passes through an
 * origin service or the control API, and ends in a handler that works on the shared state. With
 * the real clock a ticker thread also moves the core forward. The remaining methods forward to the
 * control object, the server state, the rate limiter or the core.
 */
#include "sandbox/sandbox_exchange.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "sandbox/api_support.h"
#include "sandbox/control_api.h"
#include "sandbox/exchange_core.h"
#include "sandbox/offchain_api.h"
#include "sandbox/perps_api.h"
#include "sandbox/server_state.h"
#include "sandbox/sign_in.h"
#include "sandbox/stream_endpoints.h"
#include "sandbox/tls_certificates.h"

namespace campaign_desk::sandbox {
namespace {

std::string make_temp_dir() {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "sandbox_exchange.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder for the CA file");
  return pattern;
}

}  // namespace

// Members are initialized in the order the header declares them, and each one here uses those
// before it, so the declarations must keep core_ and server_ first.
SandboxExchange::SandboxExchange(SandboxSettings settings)
    : core_(std::make_unique<ExchangeCore>(std::move(settings))),
      server_(std::make_unique<ServerState>(*core_)),
      control_(std::make_unique<SandboxControl>(*server_)),
      rate_limiter_(std::make_unique<RateLimiter>(core_->settings().rate_limits)),
      perps_api_(std::make_unique<PerpsApi>(*server_)),
      offchain_api_(std::make_unique<OffchainApi>(*server_)) {
  const SandboxSettings& config = core_->settings();
  // The callbacks capture `this`, so the object must stay at one address; the deleted copy
  // operations rule out moving it as well.
  perps_service_ = std::make_unique<OriginService>(
      "perps", *server_, *rate_limiter_, [this](const RecordedRequest& request, const Target& target) {
        return perps_api_->handle(request, target);
      });
  offchain_service_ = std::make_unique<OriginService>(
      "offchain", *server_, *rate_limiter_, [this](const RecordedRequest& request, const Target& target) {
        return offchain_api_->handle(request, target);
      });
  control_api_ = std::make_unique<ControlApi>(*server_, *control_, *rate_limiter_, config.control_token);

  const TlsIdentity identity = generate_tls_identity("campaign_desk sandbox exchange CA");
  if (config.ca_file.empty()) {
    // Set only in this branch: a non-empty temp_dir_ tells the destructor to delete the folder,
    // while a path given by the caller is left alone.
    temp_dir_ = make_temp_dir();
    ca_file_ = temp_dir_ + "/sandbox_ca.pem";
  } else {
    ca_file_ = config.ca_file;
  }
  // Written before either server is constructed, so a client that can connect can already find the
  // CA.
  write_text_file(ca_file_, identity.ca_certificate_pem);

  HttpsServer::Options perps_options;
  perps_options.port = config.perps_port;
  perps_options.record_requests = config.record_raw_requests;
  perps_options.limits = config.connection_limits;
  perps_server_ = std::make_unique<HttpsServer>(
      identity,
      [this](const RecordedRequest& request) {
        // Control paths are picked out before perps_service_ sees them, so its handling, rate
        // limits included, does not apply to them.
        if (ControlApi::is_control_path(parse_target(request.target).path)) return control_api_->handle(request);
        return (*perps_service_)(request);
      },
      perps_options);
  stream_endpoints_ =
      std::make_unique<StreamEndpoints>(*server_, *perps_api_, *rate_limiter_, config.stream_ping_interval);
  perps_server_->set_upgrade_handler([this](TlsStream& stream, UpgradeRequest request, std::uint64_t connection_id) {
    stream_endpoints_->serve(stream, std::move(request), connection_id);
  });
  HttpsServer::Options offchain_options;
  offchain_options.port = config.offchain_port;
  offchain_options.record_requests = config.record_raw_requests;
  offchain_options.limits = config.connection_limits;
  offchain_server_ = std::make_unique<HttpsServer>(
      identity, [this](const RecordedRequest& request) { return (*offchain_service_)(request); }, offchain_options);

  // Started last, when everything the thread uses exists. With the manual clock there is no
  // thread, and stop() finds ticker_ not joinable.
  if (config.clock == ClockMode::real) ticker_ = std::thread([this] { run_ticker(); });
}

SandboxExchange::~SandboxExchange() {
  stop();
  if (!temp_dir_.empty()) {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(temp_dir_, ignored);
  }
}

void SandboxExchange::stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the ticker's test of
    // it and its sleep. The ticker is joined before the servers stop, and the joinable() test lets
    // the destructor call this again after an explicit stop.
    std::lock_guard lock(ticker_mutex_);
    stopping_ = true;
  }
  ticker_wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  perps_server_->stop();
  offchain_server_->stop();
}

void SandboxExchange::run_ticker() {
  std::unique_lock lock(ticker_mutex_);
  // wait_for returns the predicate's value: false after a full interval, which runs one tick, and
  // true once stopping_ is set, which ends the loop at once.
  while (!ticker_wake_.wait_for(lock, core_->settings().tick_interval, [this] { return stopping_; })) {
    // Released during the step so that stop() can set its flag meanwhile; wait_for needs the lock
    // held again afterwards.
    lock.unlock();
    // Advances to the clock's present time rather than by a fixed interval, so a late tick catches
    // up.
    core_->advance_to(core_->clock().now());
    lock.lock();
  }
}

std::string SandboxExchange::perps_origin() const { return perps_server_->origin(); }
std::string SandboxExchange::offchain_origin() const { return offchain_server_->origin(); }
const SandboxSettings& SandboxExchange::settings() const { return core_->settings(); }

double SandboxExchange::mark_price(const std::string& symbol) const { return control_->mark_price(symbol); }
double SandboxExchange::last_price(const std::string& symbol) const { return control_->last_price(symbol); }
void SandboxExchange::set_mark_price(const std::string& symbol, double price) { control_->set_mark_price(symbol, price); }
void SandboxExchange::script_price_path(const std::string& symbol, const std::vector<PricePathPoint>& path) {
  control_->script_price_path(symbol, path);
}
// The argument order turns around here: the symbol comes last in this class because it has a
// default.
void SandboxExchange::set_volatility(double bps, const std::string& symbol) { control_->set_volatility(symbol, bps); }

double SandboxExchange::now() const { return control_->now(); }
void SandboxExchange::advance(double seconds) { control_->advance(seconds); }

FaultInjector& SandboxExchange::faults() { return server_->faults(); }
std::size_t SandboxExchange::revoke_tokens(const std::string& address) {
  return server_->sessions().revoke_wallet(address);
}

RateLimitReport SandboxExchange::rate_limit_report() const { return rate_limiter_->report(); }
void SandboxExchange::reset_rate_limit_counts() { rate_limiter_->reset_counts(); }

void SandboxExchange::set_cash(const std::string& address, double cash) { control_->set_cash(address, cash); }
std::vector<std::string> SandboxExchange::account_addresses() const { return control_->account_addresses(); }
std::optional<AccountSnapshot> SandboxExchange::account(const std::string& address) const {
  return control_->account(address);
}

std::uint64_t SandboxExchange::add_account_listener(AccountListener listener) {
  return core_->events().add(std::move(listener));
}
void SandboxExchange::remove_account_listener(std::uint64_t id) { core_->events().remove(id); }

}  // namespace campaign_desk::sandbox
