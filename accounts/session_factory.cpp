#include "accounts/session_factory.h"

#include "exchange/standx_api.h"

namespace campaign_desk {

LoginObjects ExchangeSessionFactory::log_in(const LoginCredentials& account, std::string& failed_step) {
  LoginObjects objects;
  failed_step = "creating the signer (StandXAuthFixed)";
  objects.auth = std::make_shared<StandXAuthFixed>(account.wallet_address, std::string(account.private_key.str()), account.proxy,
                                                   settings_);
  failed_step = "signing in (StandXAuthFixed.authenticate)";
  objects.result = objects.auth->authenticate();
  failed_step = "creating the REST client (StandXAPI)";
  auto api = std::make_shared<StandXAPI>(objects.auth, account.proxy);
  objects.api = api;
  failed_step = "creating the grinder (DualCampaignGrinder)";
  objects.dual_grinder = std::make_shared<DualCampaignGrinder>(api, account.name);
  return objects;
}

}  // namespace campaign_desk
