#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/answer_field_check.h"
#include "app/auth_diagnosis.h"
#include "exchange/exchange_client.h"

namespace campaign_desk::app {

// Cancels by order id, one order or a batch (an array of ids): the check
// cancels only the order it placed, never the account's other orders.
struct OrderCancels {
  std::function<Json(const Json& order_id)> cancel_one;
  std::function<Json(const Json& order_ids)> cancel_batch;
};

struct TradeCheckSettings {
  std::string symbol = kDefaultSymbol;
  std::string qty = "0.001";  // the smallest order size, as sent
  double below_mark = 0.05;   // the buy's distance below the mark price: far enough never to fill
  int find_polls = 6;         // open-order reads while looking for the placed order
  int confirm_polls = 3;      // open-order reads after each cancel
  std::chrono::milliseconds poll_interval{1000};
};

// One step as reported, with the round-trip time of each request it made.
struct TradeCheckStep {
  StepReport report;
  std::vector<std::chrono::duration<double, std::milli>> round_trips;
};

struct TradeCheckOutcome {
  enum class Verdict {
    passed,       // every step passed and nothing of the check remains
    failed,       // a step failed; nothing of the check remains
    left_behind,  // the check's order may still rest, or the position changed
  };
  Verdict verdict = Verdict::failed;
  bool order_sent = false;
  bool stopped = false;  // a stop was asked for during the check
  std::vector<TradeCheckStep> steps;
  std::vector<std::string> remaining;  // ids of the check's orders that may still rest ("id 未知" when unknown)
  std::string position_change;         // non-empty: the position differs from before the check
  std::vector<FieldProblem> field_problems;
};

// The trading preflight of one signed-in account: reads the mark price, the
// balance, the positions and the open orders; places one smallest-size
// post-only buy far below the mark; finds it among the open orders, cancels
// it by its id and confirms that it is gone; and checks that every answer
// holds the fields the engine reads. Once the order is sent, whatever fails
// (a read, a missing id, an exception, a stop), the order is cancelled and
// its absence confirmed before run() returns. Orders the account had before
// the check are never cancelled.
class TradeCheck {
 public:
  static constexpr int kStepCount = 9;

  using Reporter = std::function<void(const StepReport&)>;

  TradeCheck(ExchangeClient& client, OrderCancels cancels, TradeCheckSettings settings, Reporter report);
  ~TradeCheck();

  // The wait between polls (default: sleeps).
  void set_pause(std::function<void(std::chrono::milliseconds)> pause);
  // Asked before each step up to the order; a stop after the order was sent
  // still cancels and confirms.
  void set_stop_requested(std::function<bool()> stop_requested);
  // Applied to every text reported.
  void set_scrubber(std::function<std::string(std::string)> scrub);

  TradeCheckOutcome run();

  // What of the check may rest on the exchange at this moment, as a line for
  // the user; empty when nothing. Callable from any thread (for a process that
  // must end before the check does).
  std::string outstanding_text() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The plain-words account of what the check will do, shown before it asks
// for confirmation.
std::string trade_check_plan_text(const std::string& account, const std::string& exchange,
                                  const TradeCheckSettings& settings);

// The summary after the check: each step's mark and round-trip times, then
// the verdict.
std::string trade_check_summary_text(const TradeCheckOutcome& outcome);

}  // namespace campaign_desk::app
