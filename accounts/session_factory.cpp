#include "accounts/session_factory.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "exchange/crypto/wiped_string.h"
#include "exchange/request_budget.h"
#include "exchange/request_errors.h"
#include "exchange/standx_api.h"

namespace campaign_desk {

LoginObjects NoExchangeSessions::log_in(const LoginCredentials&, std::string& failed_step) {
  failed_step = "choosing the exchange";
  throw std::logic_error("this store was opened without an exchange");
}

namespace {

// Every session of a factory shares the budgets of its egresses.
ExchangeSettings with_budgets(ExchangeSettings settings) {
  if (!settings.budgets) settings.budgets = std::make_shared<EgressBudgets>(settings.limits);
  return settings;
}

// Passes spread over the two seconds a pass stands for.
constexpr GrinderPacing kSessionPacing{2.0, 0.1};

// A sign-in refused with 429 did nothing at the exchange: it is tried again
// after a back-off (2, 4, 8, 16 s), a few times.
Json sign_in_despite_refusals(StandXAuthFixed& auth) {
  constexpr int kTries = 5;
  for (int attempt = 1;; ++attempt) {
    try {
      return auth.authenticate();
    } catch (const SignInError& failure) {
      if (failure.status() != 429 || attempt >= kTries) throw;
    } catch (const RequestRefused&) {
      if (attempt >= kTries) throw;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1 << attempt));
  }
}

}  // namespace

ExchangeSessionFactory::ExchangeSessionFactory(ExchangeSettings settings)
    : settings_(with_budgets(std::move(settings))) {}

ExchangeSessionFactory::~ExchangeSessionFactory() = default;

RenewalScheduler& ExchangeSessionFactory::scheduler() {
  std::lock_guard lock(scheduler_mutex_);
  if (!scheduler_) scheduler_ = std::make_unique<RenewalScheduler>();
  return *scheduler_;
}

LoginObjects ExchangeSessionFactory::log_in(const LoginCredentials& account, std::string& failed_step) {
  LoginObjects objects;
  failed_step = "creating the signer (StandXAuthFixed)";
  objects.auth = std::make_shared<StandXAuthFixed>(account.wallet_address, std::string(account.private_key.str()), account.proxy,
                                                   settings_);
  failed_step = "signing in (StandXAuthFixed.authenticate)";
  objects.result = sign_in_despite_refusals(*objects.auth);
  // The answer stays with the session for its alias; the signer holds the
  // token, in locked memory, and this copy goes.
  if (auto token = objects.result.find("token"); token != objects.result.end() && token->is_string())
    wipe(token->get_ref<std::string&>());
  failed_step = "creating the REST client (StandXAPI)";
  auto api = std::make_shared<StandXAPI>(objects.auth, account.proxy);
  objects.api = api;
  failed_step = "creating the grinder (DualCampaignGrinder)";
  objects.dual_grinder = std::make_shared<DualCampaignGrinder>(api, account.name);
  objects.dual_grinder->set_pacing(kSessionPacing);
  failed_step = "starting the sign-in renewal";
  std::weak_ptr<DualCampaignGrinder> grinder = objects.dual_grinder;
  objects.renewal = scheduler().watch(objects.auth, [grinder](const SessionEvent& event) {
    if (const auto held = grinder.lock()) held->report(event);
  });
  return objects;
}

}  // namespace campaign_desk
