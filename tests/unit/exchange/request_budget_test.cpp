#include "exchange/request_budget.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/http_client.h"
#include "exchange/rest_answers.h"
#include "exchange/request_errors.h"
#include "tests/support/manual_clock.h"
#include "tests/support/stepped_clock.h"

namespace campaign_desk {
namespace {

using testing::ManualClock;
using testing::SteppedClock;
using namespace std::chrono_literals;

RequestLimits limits_of(BudgetRate egress) {
  RequestLimits limits;
  limits.egress = egress;
  return limits;
}

std::shared_ptr<RequestBudget> budget_of(BudgetRate rate, std::shared_ptr<Clock> clock) {
  return std::make_shared<RequestBudget>("direct", rate, limits_of(rate), std::move(clock));
}

TEST(RequestBudget, TurnsComeAtTheRateAfterTheBurstAndNeverMoreInAnySecond) {
  auto clock = std::make_shared<ManualClock>();
  const auto budget = budget_of({5, 2}, clock);
  std::vector<double> granted_at;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(budget->acquire(RequestPriority::read, 30s));
    granted_at.push_back(clock->elapsed());
  }
  EXPECT_NEAR(granted_at.back(), 2.0, 1e-6);  // (12 - 2 saved) / 5 a second
  for (std::size_t first = 0; first < granted_at.size(); ++first) {
    std::size_t in_second = 0;
    for (std::size_t i = first; i < granted_at.size() && granted_at[i] < granted_at[first] + 1.0 - 1e-9; ++i)
      ++in_second;
    EXPECT_LE(in_second, 2u + 5u);
  }
  EXPECT_EQ(budget->figures().granted, 12u);
}

TEST(RequestBudget, AWaitIsBoundedAndARequestWithoutATurnIsCounted) {
  auto clock = std::make_shared<ManualClock>();
  const auto budget = budget_of({1, 1}, clock);
  ASSERT_TRUE(budget->acquire(RequestPriority::risk_off, 500ms));
  EXPECT_FALSE(budget->acquire(RequestPriority::risk_off, 500ms));  // the next turn is 1 s away
  EXPECT_LT(clock->elapsed(), 0.5);  // it gave up at once instead of sleeping past its bound
  EXPECT_EQ(budget->figures().timed_out, 1u);
  EXPECT_TRUE(budget->acquire(RequestPriority::risk_off, 2s));
  EXPECT_NEAR(clock->elapsed(), 1.0, 1e-6);
}

TEST(RequestBudget, ARefusalPausesTheBudgetForItsRetryAfterOrABackOffThatGrows) {
  auto clock = std::make_shared<ManualClock>();
  const auto budget = budget_of({40, 5}, clock);
  budget->note_refusal(3s);
  EXPECT_TRUE(budget->paused());
  ASSERT_TRUE(budget->acquire(RequestPriority::risk_off, 30s));
  EXPECT_NEAR(clock->elapsed(), 3.0, 1e-6);
  budget->note_answer();

  // Without Retry-After: 1 s, then 2 s, each spread over 75-125 %.
  double before = clock->elapsed();
  budget->note_refusal(std::nullopt);
  ASSERT_TRUE(budget->acquire(RequestPriority::read, 30s));
  const double first = clock->elapsed() - before;
  before = clock->elapsed();
  budget->note_refusal(std::nullopt);
  ASSERT_TRUE(budget->acquire(RequestPriority::read, 30s));
  const double second = clock->elapsed() - before;
  EXPECT_GE(first, 0.75 - 1e-6);
  EXPECT_LE(first, 1.25 + 1e-6);
  EXPECT_GE(second, 1.5 - 1e-6);
  EXPECT_LE(second, 2.5 + 1e-6);
  // An answer ends the run of refusals: the back-off starts again at 1 s.
  budget->note_answer();
  before = clock->elapsed();
  budget->note_refusal(std::nullopt);
  ASSERT_TRUE(budget->acquire(RequestPriority::read, 30s));
  EXPECT_LE(clock->elapsed() - before, 1.25 + 1e-6);
  EXPECT_EQ(budget->figures().refused, 4u);
}

TEST(RequestBudget, RiskOffGoesBeforeQuotesAndQuotesBeforeReads) {
  auto clock = std::make_shared<SteppedClock>();
  const auto budget = budget_of({1, 1}, clock);
  ASSERT_TRUE(budget->acquire(RequestPriority::read, 30s));  // the saved turn

  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto request = [&](RequestPriority priority, std::string name) {
    return std::thread([&, priority, name] {
      if (budget->acquire(priority, 30s)) {
        std::lock_guard lock(order_mutex);
        order.push_back(name);
      }
    });
  };
  const auto wait_until_waiting = [&](std::size_t count) {
    // Bounded in real time, loosely: a loaded machine may be slow to start a thread.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (budget->waiting() != count && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    return budget->waiting() == count && clock->wait_for_sleepers(1);
  };
  // In arrival order the read comes first; each later one goes before it.
  std::thread read = request(RequestPriority::read, "read");
  ASSERT_TRUE(wait_until_waiting(1));
  std::thread quote = request(RequestPriority::quote, "quote");
  ASSERT_TRUE(wait_until_waiting(2));
  std::thread cancel = request(RequestPriority::risk_off, "cancel");
  ASSERT_TRUE(wait_until_waiting(3));
  for (std::size_t left = 2;; --left) {
    clock->advance(1.0);
    if (left == 0) break;
    ASSERT_TRUE(wait_until_waiting(left));
  }
  read.join();
  quote.join();
  cancel.join();
  EXPECT_EQ(order, (std::vector<std::string>{"cancel", "quote", "read"}));
}

TEST(EgressBudgets, AccountsOnOneProxyShareOneBudgetAndEachProxyHasItsOwn) {
  EgressBudgets budgets(RequestLimits{}, std::make_shared<ManualClock>());
  const auto proxy_a = make_proxy_map("socks5://user:secret@127.0.0.2:1080");
  const auto proxy_b = make_proxy_map("socks5://127.0.0.3:1080");
  const auto direct = budgets.for_proxy(std::nullopt);
  EXPECT_EQ(budgets.for_proxy(std::nullopt), direct);
  EXPECT_EQ(budgets.for_proxy(proxy_a), budgets.for_proxy(proxy_a));
  EXPECT_NE(budgets.for_proxy(proxy_a), budgets.for_proxy(proxy_b));
  EXPECT_NE(budgets.for_proxy(proxy_a), direct);
  EXPECT_EQ(direct->name(), "direct");
  EXPECT_EQ(budgets.for_proxy(proxy_a)->name().find("secret"), std::string::npos);
  // Every account has an address budget of its own.
  EXPECT_NE(budgets.for_account("0xa"), budgets.for_account("0xa"));
}

TEST(EgressBudgets, ThePlanNamesAnEgressThatCannotCarryItsAccounts) {
  RequestLimits limits;
  limits.egress = {40, 5};
  limits.requests_per_account_second = 1.0;
  EgressBudgets budgets(limits, std::make_shared<ManualClock>());
  const auto crowded = budgets.for_proxy(make_proxy_map("http://127.0.0.2:3128"));
  const auto light = budgets.for_proxy(std::nullopt);
  for (int i = 0; i < 90; ++i) crowded->add_account();
  for (int i = 0; i < 10; ++i) light->add_account();
  int overloaded = 0;
  for (const EgressPlan& plan : budgets.plan()) {
    EXPECT_EQ(plan.capacity, 40);
    if (plan.name == "direct") {
      EXPECT_FALSE(plan.overloaded());
    } else {
      ++overloaded;
      EXPECT_TRUE(plan.overloaded());
      EXPECT_EQ(plan.egresses_needed, 3);
    }
  }
  EXPECT_EQ(overloaded, 1);
  EXPECT_NEAR(crowded->pace_factor(), 90.0 / 40, 1e-9);
  EXPECT_EQ(light->pace_factor(), 1.0);
}

TEST(HttpSessionBudget, ARequestNoLongerWantedWhenItsTurnComesIsNotSent) {
  ExchangeSettings settings;
  settings.budgets = std::make_shared<EgressBudgets>(RequestLimits{}, std::make_shared<ManualClock>());
  HttpSession session(std::nullopt, settings);
  std::stop_source stop;
  stop.request_stop();  // the account's stop came while the quote waited
  HttpRequest request;
  request.method = "POST";
  request.url = "https://127.0.0.1:9/api/new_order";  // nothing listens: a send would fail otherwise
  request.body = "{}";
  request.priority = RequestPriority::quote;
  request.unwanted_after = stop.get_token();
  try {
    session.perform(request);
    FAIL() << "sent";
  } catch (const RequestError& error) {
    EXPECT_NE(std::string(error.what()).find("not sent: no longer wanted"), std::string::npos) << error.what();
  }
}

TEST(RetryAfter, SecondsOrAnHttpDateWithinItsBound) {
  const double now = 1'766'000'000;  // Wed, 17 Dec 2025 19:33:20 GMT
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"2", 2.0},   {" 0 ", 0.0},  {"-1", std::nullopt}, {"soon", std::nullopt}, {"", std::nullopt},
      {"99999", static_cast<double>(kLongestRetryAfter)}, {"Wed, 17 Dec 2025 19:33:25 GMT", 5.0},
      {"Wed, 17 Dec 2025 19:33:00 GMT", 0.0},  // in the past: at once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_retry_after(c.text, now);
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value());
    if (parsed) EXPECT_DOUBLE_EQ(std::chrono::duration<double>(*parsed).count(), *c.seconds);
  }

  // An answer's header, read against the caller's time.
  HttpResponse answer;
  answer.headers = {{"retry-after", "Wed, 17 Dec 2025 19:33:25 GMT"}};
  EXPECT_EQ(retry_after_of(answer, now), 5s);
  EXPECT_EQ(retry_after_of(answer, now + 2), 3s);
  EXPECT_EQ(retry_after_of(HttpResponse{}, now), std::nullopt);
}

TEST(RestAnswers, A429IsARefusalCarryingItsRetryAfter) {
  HttpResponse response;
  response.status = 429;
  response.reason = "Too Many Requests";
  response.headers = {{"retry-after", "2"}};
  response.body = R"({"code":429,"message":"Too Many Requests: per IP"})";
  try {
    read_rest_answer(response, "https://perps.example/api/query_positions");
    FAIL() << "no error";
  } catch (const RequestRefused& refused) {
    EXPECT_EQ(refused.status(), 429);
    ASSERT_TRUE(refused.retry_after());
    EXPECT_EQ(*refused.retry_after(), 2s);
    EXPECT_EQ(std::string(refused.what()).rfind("429", 0), 0u);  // still an HttpStatusError's text
    EXPECT_TRUE(is_refusal(refused));
  }
  EXPECT_FALSE(is_refusal(HttpStatusError(403, "Forbidden", "u", "")));
}

}  // namespace
}  // namespace campaign_desk
