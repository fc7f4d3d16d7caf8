// The sandbox's handling of what a client sends on one connection: the bytes
// parsed as its HTTPS server parses them (with the same limits), one request
// after another while the connection stays open, each handed to the handler
// of the origin as the sandbox wires them (control calls, perpetuals,
// off-chain). So that JSON bodies get past the sign-in checks, the target
// can add a live session's bearer token, valid signature headers made with
// that session's key, and the control token (flags in the first byte).
// No network: the handlers are called directly. Each input starts from a
// fresh exchange on a manual clock, so a crash reproduces from its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "common/diag_log.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/ed25519.h"
#include "sandbox/api_support.h"
#include "sandbox/control_api.h"
#include "sandbox/exchange_core.h"
#include "sandbox/offchain_api.h"
#include "sandbox/perps_api.h"
#include "sandbox/sandbox_control.h"
#include "sandbox/server_state.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;
using namespace campaign_desk::sandbox;
namespace http = boost::beast::http;

namespace {

constexpr double kNow = 1'800'000'000.0;
constexpr const char* kAddress = "0x2c7536e3605d9c16a7a3d7b1898e529396a65c23";
constexpr const char* kControlToken = "fuzz-control-token";

enum Flag : std::uint8_t {
  kOffchainOrigin = 1,  // else the perpetuals origin (and its control endpoint)
  kBearerToken = 2,     // add "Authorization: Bearer <a live session's token>"
  kSignBody = 4,        // add the five signature headers over the body
  kControl = 8,         // add the control token
};

struct Sandbox {
  Sandbox()
      : core(settings()),
        server(core),
        control(server),
        perps(server),
        offchain(server),
        limiter(core.settings().rate_limits),
        perps_service("perps", server, limiter,
                      [this](const RecordedRequest& r, const Target& t) { return perps.handle(r, t); }),
        offchain_service("offchain", server, limiter,
                         [this](const RecordedRequest& r, const Target& t) { return offchain.handle(r, t); }),
        control_api(server, control, limiter, kControlToken) {}

  static SandboxSettings settings() {
    SandboxSettings made;
    made.clock = ClockMode::manual;
    made.manual_start_time = kNow;
    made.manual_step_seconds = 60;  // an advance of 30 days stays a few thousand steps
    made.wall_clock = [] { return kNow; };
    made.control_token = kControlToken;
    made.request_log_limit = 16;
    // A long input's later requests would all be refused: the handlers behind are what is fuzzed here.
    made.rate_limits.enabled = false;
    return made;
  }

  Reply handle(const RecordedRequest& request, bool offchain_origin) {
    if (offchain_origin) return offchain_service(request);
    if (ControlApi::is_control_path(parse_target(request.target).path)) return control_api.handle(request);
    return perps_service(request);
  }

  ExchangeCore core;
  ServerState server;
  SandboxControl control;
  PerpsApi perps;
  OffchainApi offchain;
  RateLimiter limiter;
  OriginService perps_service;
  OriginService offchain_service;
  ControlApi control_api;
};

const crypto::Ed25519SigningKey& session_key() {
  static const crypto::Ed25519SigningKey key = crypto::Ed25519SigningKey::generate();
  return key;
}

std::string signature_text(std::string_view text) {
  const auto signature = session_key().sign(std::string(text));
  return crypto::base64_encode(signature.data(), signature.size());
}

void add_signature(RecordedRequest& request, int sequence) {
  const std::string id = "fuzz-" + std::to_string(sequence);
  const std::string timestamp = std::to_string(static_cast<std::int64_t>(kNow * 1000));
  request.headers.emplace_back("x-request-sign-version", "v1");
  request.headers.emplace_back("x-request-id", id);
  request.headers.emplace_back("x-request-timestamp", timestamp);
  request.headers.emplace_back("x-body-signature", signature_text(request.body));
  request.headers.emplace_back("x-request-signature", signature_text("v1," + id + "," + timestamp + "," + request.body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    diag::set_stderr_enabled(false);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  Sandbox sandbox;
  const std::string token =
      sandbox.server.sessions().create(kAddress, session_key().public_key(), kNow + 3600, kNow);

  for (int sequence = 0; !rest.empty(); ++sequence) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(4 * 1024 * 1024);
    // As the server reads: the header, a chunked body refused, then the body.
    const auto feed = [&](bool eager, auto done) {
      parser.eager(eager);
      boost::system::error_code error;
      while (!done()) {
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
        rest.remove_prefix(used);
        if (error == http::error::need_more) error = {};
        // Not HTTP (the server would close), or incomplete (it would wait for more).
        if (error || (used == 0 && !done())) return false;
      }
      return true;
    };
    if (!feed(false, [&] { return parser.is_header_done(); })) return 0;
    if (parser.chunked()) return 0;
    if (!feed(true, [&] { return parser.is_done(); })) return 0;
    http::request<http::string_body> message = parser.release();
    if (boost::beast::websocket::is_upgrade(message)) return 0;  // the stream endpoints take over

    RecordedRequest request;
    request.connection_id = 1;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    if (flags & kBearerToken) request.headers.emplace_back("Authorization", "Bearer " + token);
    if ((flags & kSignBody) && !request.body.empty()) add_signature(request, sequence);
    if (flags & kControl) request.headers.emplace_back("X-Sandbox-Control-Token", kControlToken);

    const Reply reply = sandbox.handle(request, flags & kOffchainOrigin);
    if (reply.kind == Reply::Kind::respond) FUZZ_CHECK(reply.status >= 100 && reply.status <= 599);
    if (!message.keep_alive() || reply.kind != Reply::Kind::respond) return 0;
  }
  return 0;
}
