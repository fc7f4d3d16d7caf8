#include "tests/support/signer_with_token.h"

namespace campaign_desk::testing {

std::unique_ptr<StandXAuthFixed> SignerWithToken::make(std::string wallet_address, std::string private_key,
                                                       std::string token, std::optional<ProxyMap> proxy,
                                                       ExchangeSettings settings, std::shared_ptr<Clock> clock) {
  auto signer = std::make_unique<StandXAuthFixed>(std::move(wallet_address), std::move(private_key), std::move(proxy),
                                                  std::move(settings), std::move(clock));
  signer->hold_token(std::move(token));
  return signer;
}

}  // namespace campaign_desk::testing
