#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "exchange/exchange_settings.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk::testing {

// Signers that hold a token as if their sign-in had just succeeded, made
// without any request: for tests and benchmarks of what comes after sign-in.
// The sign-in time is the clock's wall time at the making.
struct SignerWithToken {
  static std::unique_ptr<StandXAuthFixed> make(std::string wallet_address, std::string private_key, std::string token,
                                               std::optional<ProxyMap> proxy, ExchangeSettings settings,
                                               std::shared_ptr<Clock> clock);
};

inline std::unique_ptr<StandXAuthFixed> signer_with_token(std::string wallet_address, std::string private_key,
                                                          std::string token, std::optional<ProxyMap> proxy,
                                                          ExchangeSettings settings,
                                                          std::shared_ptr<Clock> clock = system_clock()) {
  return SignerWithToken::make(std::move(wallet_address), std::move(private_key), std::move(token), std::move(proxy),
                               std::move(settings), std::move(clock));
}

}  // namespace campaign_desk::testing
