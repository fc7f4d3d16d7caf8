#pragma once

#include <memory>
#include <optional>
#include <string>

#include "exchange/exchange_settings.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk::testing {

// Signers that hold a token as if their sign-in had just succeeded, made
// without any request: for tests and benchmarks of what comes after sign-in.
struct SignerWithToken {
  static std::unique_ptr<StandXAuthFixed> make(std::string wallet_address, std::string private_key, std::string token,
                                               std::optional<ProxyMap> proxy, ExchangeSettings settings);
};

inline std::unique_ptr<StandXAuthFixed> signer_with_token(std::string wallet_address, std::string private_key,
                                                          std::string token, std::optional<ProxyMap> proxy,
                                                          ExchangeSettings settings) {
  return SignerWithToken::make(std::move(wallet_address), std::move(private_key), std::move(token), std::move(proxy),
                               std::move(settings));
}

}  // namespace campaign_desk::testing
