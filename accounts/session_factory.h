#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts/secret_text.h"
#include "accounts/session_renewal.h"
#include "common/json.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/exchange_client.h"
#include "exchange/exchange_settings.h"
#include "exchange/request_budget.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk {

// What a login needs of an account, read from its record at the start.
struct LoginCredentials {
  std::string name;
  std::string wallet_address;
  SecretText private_key;
  std::optional<ProxyMap> proxy;
};

// The live objects of one login.
struct LoginObjects {
  std::shared_ptr<StandXAuthFixed> auth;  // may be empty for a test double
  std::shared_ptr<ExchangeClient> api;
  std::shared_ptr<DualCampaignGrinder> dual_grinder;
  Json result = Json::object();  // the sign-in answer (its `alias` is shown)
  // Keeps the sign-in renewed while held (see RenewalScheduler); empty when
  // nothing renews it.
  std::shared_ptr<void> renewal;
};

// Signs an account in and builds its client and grinder. The production
// factory talks to the exchange; tests put a scripted exchange behind it.
class SessionFactory {
 public:
  virtual ~SessionFactory() = default;

  // Throws on the first failed step; the step that failed is named in
  // `failed_step` (for the failure's trace).
  virtual LoginObjects log_in(const LoginCredentials& account, std::string& failed_step) = 0;

  // The request budgets its sessions send within (none for a factory that
  // does not talk to the exchange).
  virtual std::shared_ptr<EgressBudgets> budgets() const { return nullptr; }
};

// The sessions of a store opened without an exchange (the account commands,
// readers of the file): every login fails, saying so.
class NoExchangeSessions : public SessionFactory {
 public:
  LoginObjects log_in(const LoginCredentials& account, std::string& failed_step) override;
};

// Signs in with StandXAuthFixed, then builds StandXAPI and DualCampaignGrinder
// on it, all against the given exchange settings. Every session it makes is
// kept signed in by one RenewalScheduler (started with the first login), whose
// lines go to the session's user log through its grinder.
class ExchangeSessionFactory : public SessionFactory {
 public:
  explicit ExchangeSessionFactory(ExchangeSettings settings);
  ~ExchangeSessionFactory() override;
  LoginObjects log_in(const LoginCredentials& account, std::string& failed_step) override;
  const ExchangeSettings& settings() const { return settings_; }
  std::shared_ptr<EgressBudgets> budgets() const override { return settings_.budgets; }

 private:
  RenewalScheduler& scheduler();

  const ExchangeSettings settings_;
  std::mutex scheduler_mutex_;
  std::unique_ptr<RenewalScheduler> scheduler_;
};

}  // namespace campaign_desk
