#pragma once

// What a session reports: one small record per thing that happened, from the
// engine's steps (quotes, fills and hedges, the guard, the quiet period, the
// balance stop, refusals) and from the session around it (sign-in renewals,
// what a stop left on the exchange). user_log_lines (event_text.h) gives the
// user-log text of each; receivers that count or notify read the fields.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace campaign_desk {

enum class QuoteSide { buy, sell };

namespace events {

// ---- start of a run ----
struct LeverageSet {
  int leverage = 0;
};
struct LeverageNotSet {
  enum class Why { answer_refused, forbidden, failure } why = Why::failure;
  std::string message;  // the answer's message (answer_refused)
};
// Orders an earlier run left: taken over as this run's quotes, or cancelled
// when they are not one buy and one sell.
struct FoundOrdersAdopted {
  std::size_t orders = 0;
  double reference_price = 0;
};
struct FoundOrdersCancelled {
  std::size_t orders = 0;
};
struct HeldAtStart {
  std::size_t open_orders = 0;
  std::size_t positions = 0;
};

// ---- the network guard ----
struct LatencyMeasured {
  double milliseconds = 0;
  bool slow = false;  // slow enough to skip this pass's quoting
};
struct NetworkTimeout {
  std::int64_t consecutive = 0;
};
struct GuardOpening {
  enum class Cause { timeouts, latency } cause = Cause::latency;
  double latency_ms = 0;  // for Cause::latency
};
struct DefensiveCancelDone {};
struct GuardPaused {};
struct GuardClosed {};

// ---- quotes ----
struct PlacementPlanned {
  double mark_price = 0;
  double order_value = 0;  // both sides, USD
  int leverage = 0;
  double required_margin = 0;
  double target_bps = 0;
  double actual_bps = 0;
  double bid_price = 0;
  double ask_price = 0;
};
struct OrderPlaced {
  QuoteSide side = QuoteSide::buy;
  double price = 0;
};
struct OrderRejected {  // answered, not accepted
  QuoteSide side = QuoteSide::buy;
  std::string detail;
};
struct OrderFailed {  // no answer to read, or an error status
  QuoteSide side = QuoteSide::buy;
  std::string error;
  bool forbidden = false;  // an answer of 403
};
struct QuotesPlaced {
  std::int64_t round = 0;
  double uptime_minutes = 0;
};
struct QuotesIncomplete {
  bool bid_placed = false;
  bool ask_placed = false;
};
struct PlacementFailed {
  std::string error;
};
struct PostOnlyCrossed {  // the sides the exchange refused as post-only
  bool buy = false;
  bool sell = false;
};

// ---- re-quotes ----
struct PriceDrifted {
  double bps = 0;
};
struct SidesRequoted {  // one-side re-quote: the sides replaced, each new order before its old one's cancel
  double bps = 0;
  bool buy = false;
  bool sell = false;
};
struct SideRequoteFallback {  // one-side re-quote not done: the drift cancels both and places again
  enum class Why { margin, orders_unclear, cancel_failed };
  double bps = 0;
  Why why = Why::margin;
};
struct DriftDelay {
  double bps = 0;
  double volatility_threshold = 0;
  bool delayed = false;  // at or past the threshold: the re-order delay applies
};
struct WaitingForCalm {
  std::int64_t seconds_left = 0;
};

// ---- fills and hedges ----
struct PositionFound {
  double qty = 0;  // signed: above 0 long
  std::optional<std::string> entry_price;
};
struct Hedging {};
struct Hedged {
  double qty = 0;  // the closed position, signed
  std::optional<double> reference_price;  // the mark the pass read before the close
};
struct HedgeCheckFailed {
  std::string error;
};
struct QuietPeriodStarted {
  double minutes = 0;
};
struct QuietPeriodLeft {
  double minutes = 0;
};
struct QuietPeriodEnded {};

// ---- balance, figures, refusals ----
struct BalanceStop {
  double available = 0;
};
struct LossLimitStop {  // the cost of the UTC day reached max_daily_loss_usd
  double limit_usd = 0;
  double day_cost_usd = 0;
};
struct CostLimitStop {  // the last 24 hours' cost per 1,000 points reached max_cost_per_1000_points
  double limit_usd = 0;
  double cost_per_1000_usd = 0;
  double cost_usd = 0;  // of the window's fills
  double points = 0;    // earned in the window, as shown
};
// The UTC day's cost of every account together reached fleet_max_daily_loss_usd:
// the entry stops them all. Reported with no account's name.
struct FleetLossLimitStop {
  double limit_usd = 0;
  double day_cost_usd = 0;
  std::size_t running_accounts = 0;  // those the stop ends
  bool restart_next_day = false;     // restart_next_utc_day is on
};
struct BalanceRead {  // not shown in the user log
  double available = 0;
  std::optional<double> equity;
};
struct MakerPointsRead {
  Json points;
};
struct MakerHoursRead {
  double hours = 0;
};
struct RefusalsBegan {
  std::optional<double> retry_after_seconds;
};
struct RefusalsEnded {
  std::int64_t refused = 0;
};

// ---- answers printed whole ----
struct AnswerReceived {
  enum class Kind { leverage, order } kind = Kind::order;
  QuoteSide side = QuoteSide::buy;  // for Kind::order
  std::string answer;               // the answer's JSON text
};

// ---- the session around the engine ----
// A line written into the session's log as it stands (log_message).
struct LogNote {
  std::string text;
};
struct SignInRenewed {
  std::chrono::system_clock::time_point lapses_at;
};
struct SignInRenewalFailed {
  std::string error;
  std::chrono::milliseconds retry_in{0};
};
struct LeftAfterStop {
  std::size_t open_orders = 0;
  std::size_t positions = 0;
  std::optional<std::string> failure;  // the check could not tell
};

}  // namespace events

using SessionEvent =
    std::variant<events::LeverageSet, events::LeverageNotSet, events::FoundOrdersAdopted, events::FoundOrdersCancelled,
                 events::HeldAtStart, events::LatencyMeasured, events::NetworkTimeout, events::GuardOpening,
                 events::DefensiveCancelDone, events::GuardPaused, events::GuardClosed, events::PlacementPlanned,
                 events::OrderPlaced, events::OrderRejected, events::OrderFailed, events::QuotesPlaced,
                 events::QuotesIncomplete, events::PlacementFailed, events::PostOnlyCrossed, events::PriceDrifted,
                 events::SidesRequoted, events::SideRequoteFallback,
                 events::DriftDelay, events::WaitingForCalm, events::PositionFound, events::Hedging, events::Hedged,
                 events::HedgeCheckFailed, events::QuietPeriodStarted, events::QuietPeriodLeft,
                 events::QuietPeriodEnded, events::BalanceStop, events::LossLimitStop, events::CostLimitStop,
                 events::FleetLossLimitStop,
                 events::BalanceRead, events::MakerPointsRead, events::MakerHoursRead,
                 events::RefusalsBegan, events::RefusalsEnded, events::AnswerReceived, events::LogNote, events::SignInRenewed,
                 events::SignInRenewalFailed, events::LeftAfterStop>;

// Receiver of sessions' events, called from any of their threads; one
// session's events from one thread come in the order they happened.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(const std::string& account, const SessionEvent& event) = 0;
};

}  // namespace campaign_desk
