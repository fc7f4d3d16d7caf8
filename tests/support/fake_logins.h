#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/session_factory.h"
#include "tests/support/fake_exchange.h"
#include "tests/support/manual_clock.h"

namespace campaign_desk::testing {

// Logins that succeed on a scripted exchange in virtual time, unless the
// wallet is marked to fail. Keeps every exchange it made; `prepare` scripts
// each new exchange before the login's figures are fetched.
class FakeLogins : public SessionFactory {
 public:
  LoginObjects log_in(const LoginCredentials& account, std::string& failed_step) override {
    std::function<void(FakeExchange&)> prepare_exchange;
    {
      std::lock_guard lock(mutex);
      credentials.push_back(account);
      if (failing.count(account.wallet_address)) {
        failed_step = "signing in";
        throw std::runtime_error("401 Unauthorized: bad signature");
      }
      prepare_exchange = prepare;
    }
    auto clock = std::make_shared<ManualClock>();
    // A running grinder sleeps in virtual time; a real millisecond keeps it from spinning.
    clock->on_every_sleep([](double) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    auto exchange = std::make_shared<FakeExchange>(clock);
    if (prepare_exchange) prepare_exchange(*exchange);
    LoginObjects objects;
    objects.api = exchange;
    objects.dual_grinder = std::make_shared<DualCampaignGrinder>(exchange, account.name, clock);
    objects.result = Json{{"alias", "alias-" + account.name}};
    std::lock_guard lock(mutex);
    exchanges[account.wallet_address] = exchange;
    return objects;
  }

  std::shared_ptr<FakeExchange> exchange_of(const std::string& wallet) {
    std::lock_guard lock(mutex);
    return exchanges[wallet];
  }

  std::mutex mutex;
  std::set<std::string> failing;
  std::function<void(FakeExchange&)> prepare;
  std::vector<LoginCredentials> credentials;
  std::map<std::string, std::shared_ptr<FakeExchange>> exchanges;
};

}  // namespace campaign_desk::testing
