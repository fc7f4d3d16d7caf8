// Helpers for the tests that talk to the in-process sandbox exchange over
// real TLS: client settings that trust its CA, test wallets, and a raw client
// that signs in and signs requests exactly as the real client does (through
// StandXAuthFixed) but sends and receives raw HTTP, so tests can spoil any part.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/console_output.h"
#include "common/json.h"
#include "common/json_forms.h"
#include "exchange/crypto/evm.h"
#include "exchange/http_client.h"
#include "exchange/standx_auth_fixed.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/log_capture.h"

namespace campaign_desk::testing {

inline ExchangeSettings sandbox_client_settings(const sandbox::SandboxExchange& exchange) {
  ExchangeSettings settings;
  settings.perps_origin = exchange.perps_origin();
  settings.offchain_origin = exchange.offchain_origin();
  settings.ca_file = exchange.ca_file();
  return settings;
}

// A test wallet's private key (a small valid secp256k1 scalar; not a secret).
inline std::string test_wallet_key(int index) {
  char key[67];
  std::snprintf(key, sizeof key, "0x%064x", 0x1000 + index);
  return key;
}

// The sandbox with a manual clock and a still market at 100000.00, unless told otherwise.
inline sandbox::SandboxSettings still_market_settings() {
  sandbox::SandboxSettings settings;
  settings.clock = sandbox::ClockMode::manual;
  settings.manual_start_time = 1'800'000'000.0;  // a whole hour
  settings.volatility_bps = 0;
  return settings;
}

class SandboxRawClient {
 public:
  // Signs in and sends through the proxy when one is given.
  SandboxRawClient(sandbox::SandboxExchange& exchange, int wallet_index,
                   const std::optional<ProxyMap>& proxy = std::nullopt)
      : index_(wallet_index),
        settings_(sandbox_client_settings(exchange)),
        session_(proxy, settings_),
        auth_(std::make_shared<StandXAuthFixed>(wallet_address(wallet_index), test_wallet_key(wallet_index), proxy,
                                                settings_)) {
    ScopedPrintCapture quiet;  // the clock check's line
    auth_->authenticate();
  }

  static std::string wallet_address(int index);

  StandXAuthFixed& auth() { return *auth_; }
  const std::shared_ptr<StandXAuthFixed>& shared_auth() const { return auth_; }
  const ExchangeSettings& settings() const { return settings_; }
  std::string address() const { return crypto::evm_address(test_wallet_key(index_)); }  // lowercase

  HttpResponse get(const std::string& path_and_query) {
    return send("GET", settings_.perps_origin + path_and_query, "", auth_->get_auth_headers());
  }
  HttpResponse get_offchain(const std::string& path_and_query) {
    return send("GET", settings_.offchain_origin + path_and_query, "", auth_->get_auth_headers());
  }
  // Signed exactly as the client signs its REST bodies.
  HttpResponse post(const std::string& path, const Json& body) {
    const std::string text = dump_compact(body);
    return send("POST", settings_.perps_origin + path, text, auth_->get_auth_headers(text));
  }
  HttpResponse send(const std::string& method, const std::string& url, const std::string& body, HeaderList headers) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    request.headers = std::move(headers);
    return session_.perform(request);
  }

 private:
  int index_;
  ExchangeSettings settings_;
  HttpSession session_;
  std::shared_ptr<StandXAuthFixed> auth_;
};

// EIP-55 form, as a user would paste it.
inline std::string SandboxRawClient::wallet_address(int index) {
  return crypto::eip55_checksum_address(crypto::evm_address(test_wallet_key(index)));
}

// The real signer of a test wallet, set up for the sandbox (not signed in).
inline std::shared_ptr<StandXAuthFixed> sandbox_signer(const sandbox::SandboxExchange& exchange, int wallet_index) {
  return std::make_shared<StandXAuthFixed>(SandboxRawClient::wallet_address(wallet_index), test_wallet_key(wallet_index),
                                           std::nullopt, sandbox_client_settings(exchange));
}

}  // namespace campaign_desk::testing
