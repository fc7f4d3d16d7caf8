#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/grinder_state.h"
#include "exchange/exchange_client.h"
#include "lab/ideal_breakdown.h"
#include "lab/latency.h"
#include "lab/no_quote_causes.h"
#include "lab/side_fibers.h"
#include "lab/virtual_clock.h"
#include "sandbox/exchange_core.h"

namespace campaign_desk::lab {

// What the exchange saw of the account over a span of a run, measured on
// its side.
struct ExchangeTally {
  double seconds = 0;            // the span: from the start to when the tally was closed
  double points = 0;             // maker points as shown (raw units / 1,000,000)
  double maker_hours = 0;        // of the clock hours completed in the span
  double two_sided_seconds = 0;  // a bid and an ask both resting within the maker-hours band
  double realised_pnl = 0;       // USD: the change of the account's cash, fees included (no funding)
  std::int64_t fills = 0;        // quotes filled (resting, or at once when placed)
  std::int64_t hedges = 0;       // reduce-only orders that filled
  std::int64_t quotes = 0;       // limit orders sent that were not reduce-only (the engine's quotes)
  std::int64_t crossed_on_arrival = 0;  // of those, met the mark when they arrived: filled at once, or
                                        // rejected when post-only
  std::vector<double> fill_to_flat;  // seconds from each position opening to its being flat again
  std::int64_t requests = 0;     // REST requests as the real client sends them
  std::int64_t timeouts = 0;     // requests that ran past the read time-out
  // Where the ideal went, in side-seconds (two a second), step by step as
  // the rewards accrue; all 0 unless the ideal is measured.
  IdealParts ideal_side_seconds;
};

// What the exchange needs to put each side-second of a run down to a part
// of the ideal.
struct IdealMeasure {
  double order_size = 0;  // BTC: a quote of the full size
  QuotePauses pauses;
  std::function<GrinderRunState()> run_state;  // the engine's, read as the market steps
};

struct SimulatedExchangeSettings {
  LatencySetting latency;
  std::uint64_t latency_seed = 1;
  double tick_seconds = 0.1;          // the market moves in steps of this, as the sandbox's does in real time
  double read_timeout_seconds = 60;   // the REST client's wait for an answer
  std::string address = "0x1ab0000000000000000000000000000000000001";  // the account's wallet (lowercase)
};

// The engine's ExchangeClient over the sandbox's exchange core, in process
// and without HTTP: the sandbox's order rules, matching, margin and rewards,
// answers in the REST answers' forms, refusals as the REST client throws
// them. Each request takes a latency of virtual time and is carried out
// halfway through it; composite calls (cancel all, close position) make the
// two requests the REST client makes.
//
// Determinism: the grinder's worker thread calls one request at a time, but
// a placement sends both sides at once, from two short threads or as the two
// tasks of run_side_by_side. Requests from those (any thread other than the
// first caller's) are held until both sides are in, then carried out in a
// fixed order (buy before sell) at the times their latencies give, so thread
// timing never changes an outcome.
class SimulatedExchange final : public ExchangeClient {
 public:
  SimulatedExchange(std::shared_ptr<sandbox::ExchangeCore> core, std::shared_ptr<VirtualClock> clock,
                    SimulatedExchangeSettings settings);
  ~SimulatedExchange() override;
  SimulatedExchange(const SimulatedExchange&) = delete;
  SimulatedExchange& operator=(const SimulatedExchange&) = delete;

  SymbolPrice get_symbol_price(const std::string& symbol = kDefaultSymbol) override;
  Balance get_balance() override;
  LeverageAnswer set_leverage(int leverage, const std::string& symbol = kDefaultSymbol) override;
  Positions get_positions(const std::string& symbol = kDefaultSymbol) override;
  OpenOrders get_open_orders(const std::string& symbol = kDefaultSymbol) override;
  OrderAnswer create_order(const OrderRequest& order) override;
  CancelAnswer cancel_all_orders(const std::string& symbol = kDefaultSymbol) override;
  CancelAnswer cancel_order(const std::string& symbol, std::int64_t order_id) override;
  OrderAnswer close_position(const std::string& symbol = kDefaultSymbol,
                      const std::optional<std::string>& qty = std::nullopt) override;
  MakerPoints get_maker_points() override;
  MakerHours get_maker_hours() override;

  // Runs the two sides of a placement (the grinder's SideBySide) on the
  // calling thread, each as a task of its own that gives way while its
  // request is held: the same outcome as two threads, without waking any.
  void run_side_by_side(const std::function<void()>& first, const std::function<void()>& second);

  // The tally is closed when the market steps through `elapsed` seconds
  // (a whole number of ticks); until then tally() shows it running.
  void close_tally_at(double elapsed);
  // From now on every market step adds both sides to the tally's
  // ideal_side_seconds. Call before the engine starts.
  void measure_ideal(IdealMeasure measure);
  ExchangeTally tally() const;
  // Steps the market on to `elapsed` seconds (after the grinder ended early).
  void run_market_to(double elapsed);

  sandbox::ExchangeCore& core() { return *core_; }
  sandbox::Account& account() { return *account_; }

 private:
  using Work = std::function<Json()>;
  struct Held;

  Json request(std::string sort_key, const Work& work);
  Json serve_locked(const Work& work);
  void serve_held_locked();
  void arrive_locked(double elapsed);  // moves time to a request's arrival at the exchange
  void follow_clock_locked(double elapsed);
  void observe_locked(double elapsed, bool market_step);
  void measure_step_locked(double t0, double t1);  // times in seconds since the epoch
  ExchangeTally tally_at_locked(double elapsed) const;
  double last_tick_locked() const;  // elapsed seconds of the market's last step
  Json submit_locked(const Json& payload);
  std::int64_t position_units_locked(const sandbox::AccountBook& book) const;

  const std::shared_ptr<sandbox::ExchangeCore> core_;
  const std::shared_ptr<VirtualClock> clock_;
  const SimulatedExchangeSettings settings_;
  const std::shared_ptr<sandbox::Account> account_;
  const std::int64_t tick_ns_;
  const double starting_cash_;

  SideFibers sides_;  // the placements' two sides, on the worker's thread

  // Under clock_->mutex().
  LatencyDraws latency_;
  std::optional<std::thread::id> main_lane_;
  std::vector<Held*> held_;
  std::condition_variable held_served_;
  std::int64_t next_tick_ = 1;
  std::int64_t close_tick_ = -1;
  std::int64_t request_count_ = 0;
  ExchangeTally running_;
  std::optional<ExchangeTally> closed_;
  std::int64_t last_position_units_ = 0;
  std::size_t last_open_orders_ = 0;
  double exposure_started_ = 0;
  double hour_start_seen_ = 0;
  double settled_two_sided_ = 0;
  std::optional<IdealMeasure> ideal_measure_;
  std::optional<NoQuoteCauses> no_quote_causes_;
  std::array<std::vector<SideQuote>, 2> side_quotes_;  // buy, sell: one step's, kept for their storage
  std::array<bool, 2> side_quoted_{};                  // a quote of the side has rested
  double last_probe_mark_ = 0;                         // the mark of the last price answer
};

}  // namespace campaign_desk::lab
