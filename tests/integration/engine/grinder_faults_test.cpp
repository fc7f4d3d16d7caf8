// The running grinder against the sandbox exchange with one fault at a time on
// each path its loop uses (price, positions, open orders, balance, new order,
// batch cancel) and on the sign-in's clock check. Each row checks the lines the
// grinder writes, whether the network guard acts, that the loop goes on
// quoting once the fault is gone, that no position stays open and no order is
// placed twice, and that nothing rests once it stopped.
//
// Requests and injected latencies run in real time over TLS; the grinder's
// own pauses run at a fortieth of their length (ScaledClock), so a row takes
// about a second plus its injected delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "engine/dual_campaign_grinder.h"
#include "exchange/crypto/evm.h"
#include "exchange/request_budget.h"
#include "exchange/standx_api.h"
#include "sandbox/sandbox_exchange.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_waiter.h"
#include "tests/support/scaled_clock.h"
#include "tests/support/test_wallet.h"
#include "tests/support/user_log.h"
#include "tests/support/wait_until.h"

namespace campaign_desk {
namespace {

using namespace std::chrono_literals;
using sandbox::FaultRule;
using testing::LogWaiter;
using testing::UserLog;
using testing::wait_until;
using SteadyClock = std::chrono::steady_clock;

constexpr double kRealShareOfSleeps = 0.025;
constexpr auto kWait = 15s;
constexpr double kStartPrice = 100000.0;
constexpr double kFillPrice = 99940.0;  // crosses the bid at 99950.00
constexpr double kDriftDollars = 20.0;  // 2 bps: beyond the 0.5 bps threshold

const std::string kPrice = "/api/query_symbol_price";
const std::string kPositions = "/api/query_positions";
const std::string kOpenOrders = "/api/query_open_orders";
const std::string kBalance = "/api/query_balance";
const std::string kNewOrder = "/api/new_order";
const std::string kBatchCancel = "/api/cancel_orders";
const std::string kClockCheck = "/api/query_symbol_info";

std::string grinder_line(const char* level, const std::string& message) {
  return fmt::format("{}:{}:{}", level, diag::kGrinderLogger, message);
}

// When the fault goes in, and what then takes the loop onto its path.
enum class Stage {
  sign_in,       // before the sign-in: its clock check meets it
  before_start,  // before start: the first pass and placement meet it
  quoting,       // once both quotes rest: every pass meets it (price, positions)
  drift,         // once both quotes rest, then the price drifts: the re-quote's cancel meets it
  fill,          // once both quotes rest, then the price fills the bid: the hedge meets it
};

enum class Guard {
  quiet,       // no latency warning, no guard trip
  skips_pass,  // a slow-answer warning and a skipped pass, no trip
  trips,       // the guard opens, cancels the quotes, and closes again after its 60 seconds
};

struct Evidence {
  std::vector<std::string> user;  // user-log lines that begin so
  std::vector<std::string> diag;  // diagnostic lines that begin so ("LEVEL:logger:message")
};

struct FaultRow {
  std::string name;
  std::string path;
  Stage stage;
  // Kept until the evidence shows and, when it has a count, until used up.
  std::optional<FaultRule> rule;
  Guard guard = Guard::quiet;
  Evidence evidence;
  std::string latency_line;  // a user line whose figure (ms) must reach the injected latency
  int rejected_orders = 0;   // orders the exchange refuses in its answer
  bool one_sided = false;    // a single quote rests afterwards until a drift re-quotes both sides
};

FaultRule slow(std::chrono::milliseconds latency, int count = 1) {
  FaultRule rule;
  rule.latency_min = latency;
  rule.count = count;
  return rule;
}
FaultRule status(int code) {
  FaultRule rule;
  rule.action = FaultRule::Action::status;
  rule.status = code;
  return rule;
}
// `carried_out`: the sandbox carries the request out before the answer is lost.
FaultRule acting(FaultRule::Action action, bool carried_out = false) {
  FaultRule rule;
  rule.action = action;
  rule.process_request = carried_out;
  return rule;
}
FaultRule not_json() { return acting(FaultRule::Action::non_json); }
FaultRule no_answer(bool carried_out = false) { return acting(FaultRule::Action::no_answer, carried_out); }
FaultRule dropped(bool carried_out) { return acting(FaultRule::Action::drop_connection, carried_out); }
FaultRule times(FaultRule rule, int count) {
  rule.count = count;
  return rule;
}
FaultRule malformed_date() {
  FaultRule rule;
  rule.date = FaultRule::DateFault::malformed;
  rule.count = 1;
  return rule;
}

// What a failed request on each path shows, given how the failure's text begins.
Evidence probe_failure(const std::string& start) {
  return {{}, {grinder_line("ERROR", "🔴 [it] 网络错误: " + start)}};
}
Evidence hedge_failure(const std::string& start) { return {{"❌ 检查持仓错误：" + start}, {}}; }
Evidence order_check_failure(const std::string& start) {
  return {{}, {grinder_line("WARNING", "[it] 检查订单失败: " + start)}};
}
Evidence balance_failure(const std::string& start) {
  return {{}, {grinder_line("WARNING", "查询余额失败: " + start)}};
}
Evidence placement_failure(const std::string& start) {
  return {{"❌ 买单异常: " + start, "❌ 卖单异常: " + start, "⚠️ 双边挂单未完全成功 | 买单: ❌ | 卖单: ❌"}, {}};
}
// A cancel that did not happen is confirmed as still resting and sent again.
Evidence cancel_failure(const std::string& start) {
  return {{}, {grinder_line("ERROR", "取消订单错误：" + start), grinder_line("INFO", "⏳ [it] 仍有订单，继续取消...")}};
}

using EvidenceOf = Evidence (*)(const std::string&);

// The three latency bands on a path other than price: the loop only gets slower.
void add_latency_rows(std::vector<FaultRow>& rows, const std::string& name, const std::string& path, Stage stage) {
  rows.push_back({name + "Latency300ms", path, stage, slow(300ms)});
  rows.push_back({name + "Latency1300ms", path, stage, slow(1300ms)});
  rows.push_back({name + "Latency2300ms", path, stage, slow(2300ms)});
}

// Error answers, an answer that is not JSON, and a dropped connection before
// the request was carried out; `count` of each (-1: until the evidence shows).
void add_failure_rows(std::vector<FaultRow>& rows, const std::string& name, const std::string& path, Stage stage,
                      EvidenceOf evidence, int count = -1) {
  for (const int code : {500, 502, 503, 401})
    rows.push_back({name + "Status" + std::to_string(code), path, stage, times(status(code), count), Guard::quiet,
                    evidence(std::to_string(code))});
  rows.push_back({name + "NotJson", path, stage, times(not_json(), count), Guard::quiet, evidence("answer is not JSON")});
  rows.push_back({name + "DroppedBeforeCarriedOut", path, stage, times(dropped(false), count), Guard::quiet, evidence("")});
}

// A query changes nothing, so losing its answer after it was carried out is
// the same failure as before; its time-out is one more.
void add_query_loss_rows(std::vector<FaultRow>& rows, const std::string& name, const std::string& path, Stage stage,
                         EvidenceOf evidence) {
  rows.push_back({name + "DroppedAfterCarriedOut", path, stage, dropped(true), Guard::quiet, evidence("")});
  rows.push_back({name + "NoAnswer", path, stage, no_answer(), Guard::quiet, evidence("")});
}

std::vector<FaultRow> fault_rows() {
  std::vector<FaultRow> rows;

  // Price: the network guard's probe, in every pass.
  rows.push_back({"PriceLatency300ms", kPrice, Stage::before_start, slow(300ms), Guard::quiet, {}, "📊 网络延迟: "});
  rows.push_back({"PriceLatency1300ms", kPrice, Stage::quoting, slow(1300ms, -1), Guard::skips_pass,
                  {{}, {grinder_line("WARNING", "⚠️ [it] 网络延迟: ")}}, "⚠️ 网络延迟偏高: "});
  rows.push_back({"PriceLatency2300ms", kPrice, Stage::quoting, slow(2300ms, -1), Guard::trips,
                  {{"🛡️ 防御性撤单完成", "⏸️ 熔断器已激活，暂停 60 秒"}, {grinder_line("ERROR", "🔴 [it] 网络熔断: ")}},
                  "🔴 网络延迟过高: "});
  rows.push_back({"PriceNoAnswer", kPrice, Stage::quoting, no_answer(), Guard::trips,
                  {{"🔴 网络超时，连续错误: 1", "🔴 网络超时，连续错误: 2", "🔴 连续超时触发熔断！"},
                   {grinder_line("ERROR", "🔴 [it] 网络超时 (#3)")}}});
  add_failure_rows(rows, "Price", kPrice, Stage::quoting, probe_failure);
  rows.push_back({"PriceDroppedAfterCarriedOut", kPrice, Stage::quoting, dropped(true), Guard::quiet, probe_failure("")});

  // Positions: the hedge, in every pass; a fill opens a position it must close.
  add_latency_rows(rows, "Positions", kPositions, Stage::fill);
  add_failure_rows(rows, "Positions", kPositions, Stage::fill, hedge_failure);
  add_query_loss_rows(rows, "Positions", kPositions, Stage::fill, hedge_failure);

  // Open orders: asked before each placement (a failed answer reads as none).
  add_latency_rows(rows, "OpenOrders", kOpenOrders, Stage::before_start);
  add_failure_rows(rows, "OpenOrders", kOpenOrders, Stage::before_start, order_check_failure);
  add_query_loss_rows(rows, "OpenOrders", kOpenOrders, Stage::before_start, order_check_failure);

  // Balance: the balance stop's query before each placement (a failure does not stop it).
  add_latency_rows(rows, "Balance", kBalance, Stage::before_start);
  add_failure_rows(rows, "Balance", kBalance, Stage::before_start, balance_failure);
  add_query_loss_rows(rows, "Balance", kBalance, Stage::before_start, balance_failure);

  // New order: both quotes of a placement.
  add_latency_rows(rows, "NewOrder", kNewOrder, Stage::before_start);
  add_failure_rows(rows, "NewOrder", kNewOrder, Stage::before_start, placement_failure);
  rows.push_back({"NewOrderStatus403", kNewOrder, Stage::before_start, status(403), Guard::quiet,
                  {{"❌ 买单被拒绝 (403): 余额不足或权限问题", "❌ 卖单被拒绝 (403): 余额不足或权限问题", "❌ 买单异常: 403",
                    "❌ 卖单异常: 403"},
                   {}}});
  rows.push_back({"NewOrderNoAnswer", kNewOrder, Stage::before_start, no_answer(), Guard::quiet, placement_failure("")});
  // The orders rest though their answers were lost: the next pass finds them
  // and takes them as its quotes instead of placing again.
  rows.push_back({"NewOrderDroppedAfterCarriedOut", kNewOrder, Stage::before_start, dropped(true), Guard::quiet,
                  placement_failure("")});
  rows.push_back({"NewOrderNoAnswerAfterCarriedOut", kNewOrder, Stage::before_start, no_answer(true), Guard::quiet,
                  placement_failure("")});
  // The order closing a fill: the position is flat though the hedge failed,
  // and the close is not sent again.
  rows.push_back({"NewOrderClosingAFillDroppedAfterCarriedOut", kNewOrder, Stage::fill, times(dropped(true), 1),
                  Guard::quiet, hedge_failure("")});
  // The engine's quotes are "gtc", which the exchange's matching never
  // refuses as post-only; the refusal comes in the order's answer instead.
  rows.push_back({"NewOrderBothRefusedAsPostOnly", kNewOrder, Stage::before_start, std::nullopt, Guard::quiet,
                  {{"❌ 买单失败: post-only order would cross the mark price",
                    "❌ 卖单失败: post-only order would cross the mark price",
                    "⚠️ 双边挂单未完全成功 | 买单: ❌ | 卖单: ❌"},
                   {}},
                  "", 2});
  rows.push_back({"NewOrderOneRefusedAsPostOnly", kNewOrder, Stage::before_start, std::nullopt, Guard::quiet,
                  {{"⚠️ 双边挂单未完全成功 | "}, {}}, "", 1, true});

  // Batch cancel: the drift re-quote's cancel (the first and one repeat fail).
  add_latency_rows(rows, "BatchCancel", kBatchCancel, Stage::drift);
  add_failure_rows(rows, "BatchCancel", kBatchCancel, Stage::drift, cancel_failure, 2);
  rows.push_back({"BatchCancelNoAnswer", kBatchCancel, Stage::drift, times(no_answer(), 1), Guard::quiet,
                  cancel_failure("")});
  // Carried out: nothing is left to cancel again.
  rows.push_back({"BatchCancelDroppedAfterCarriedOut", kBatchCancel, Stage::drift, times(dropped(true), 1),
                  Guard::quiet, {{}, {grinder_line("ERROR", "取消订单错误：")}}});

  // The exchange refusing (429, nothing done): three refusals on each path,
  // one line for the episode, and the loop quotes on; the cancel and the
  // close are sent again until done.
  const Evidence refused{{"⚠️ 交易所正在拒绝请求 (429 Too Many Requests)"}, {}};
  rows.push_back({"PriceRefused", kPrice, Stage::quoting, times(status(429), 3), Guard::quiet, refused});
  rows.push_back({"PositionsRefused", kPositions, Stage::fill, times(status(429), 3), Guard::quiet, refused});
  rows.push_back({"OpenOrdersRefused", kOpenOrders, Stage::before_start, times(status(429), 3), Guard::quiet, refused});
  rows.push_back({"BalanceRefused", kBalance, Stage::before_start, times(status(429), 3), Guard::quiet, refused});
  rows.push_back({"NewOrderRefused", kNewOrder, Stage::before_start, times(status(429), 3), Guard::quiet, refused});
  rows.push_back({"BatchCancelRefused", kBatchCancel, Stage::drift, times(status(429), 3), Guard::quiet, refused});

  // The sign-in's clock check: a malformed Date is only reported.
  rows.push_back({"ClockCheckMalformedDate", kClockCheck, Stage::sign_in, malformed_date(), Guard::quiet,
                  {{}, {fmt::format("WARNING:{}:Failed to sync server time: ", diag::kAuthLogger)}}});

  for (auto& row : rows)
    if (row.rule) row.rule->path = row.path;
  return rows;
}

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
}

// The figure of the first line that begins with `prefix`, as in "...: 1304ms...".
std::optional<double> latency_figure(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size()));
  return std::nullopt;
}

// Prices in cents as the grinder writes them: two decimals of its own arithmetic.
std::int64_t cents(double price) {
  const std::string text = fmt::format("{:.2f}", price);
  return std::stoll(text.substr(0, text.size() - 3) + text.substr(text.size() - 2));
}

// The most orders seen resting on one side at once, sampled while it lives.
class RestingOrdersWatch {
 public:
  explicit RestingOrdersWatch(std::function<std::optional<sandbox::AccountSnapshot>()> account)
      : sampler_([this, account = std::move(account)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (const auto snapshot = account()) {
              std::map<sandbox::Side, int> per_side;
              for (const auto& order : snapshot->open_orders)
                if (!order.reduce_only) ++per_side[order.side];
              for (const auto& [side, count] : per_side) most_ = std::max(most_.load(), count);
            }
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  int most_on_one_side() const { return most_.load(); }

 private:
  std::atomic<int> most_{0};
  std::jthread sampler_;
};

class GrinderFaultMatrix : public ::testing::TestWithParam<FaultRow> {
 protected:
  void SetUp() override {
    diag::set_stderr_enabled(false);
    sandbox::SandboxSettings settings;
    settings.volatility_bps = 0;  // the price moves only when a row moves it
    exchange_ = std::make_unique<sandbox::SandboxExchange>(settings);
    exchange_->set_mark_price("BTC-USD", kStartPrice);
  }

  void TearDown() override {
    if (grinder_) {
      exchange_->faults().clear();
      grinder_->stop();
      grinder_->join_worker();
    }
    diag::set_stderr_enabled(true);
  }

  void sign_in(bool short_timeouts) {
    ExchangeSettings client_settings;
    client_settings.perps_origin = exchange_->perps_origin();
    client_settings.offchain_origin = exchange_->offchain_origin();
    client_settings.ca_file = exchange_->ca_file();
    if (short_timeouts) client_settings.rest_timeouts = {5s, 1s};  // a lost answer costs a second
    // As the program runs: within the request budgets, under the sandbox's limits.
    client_settings.budgets = std::make_shared<EgressBudgets>(client_settings.limits);
    address_ = crypto::evm_address(testing::kDocsWalletKey);
    auto auth = std::make_shared<StandXAuthFixed>(address_, testing::kDocsWalletKey, std::nullopt, client_settings);
    auth->authenticate();
    grinder_ = std::make_unique<DualCampaignGrinder>(std::make_shared<StandXAPI>(auth), "it",
                                                     std::make_shared<testing::ScaledClock>(kRealShareOfSleeps));
    grinder_->set_log_callback(user_log_.callback());
  }

  sandbox::AccountSnapshot account() const { return exchange_->account(address_).value(); }

  // No position is open, both quotes rest around the current mark price, and
  // the grinder takes them as its own.
  bool quoting_at_mark() const {
    if (account().position("BTC-USD")) return false;
    const double mark = exchange_->mark_price();
    std::vector<std::int64_t> buys, sells;
    for (const auto& order : account().open_orders)
      (order.side == sandbox::Side::buy ? buys : sells).push_back(order.price_units);
    const auto state = grinder_->state();
    return buys == std::vector{cents(mark * (1 - 5.0 / 10000))} && sells == std::vector{cents(mark * (1 + 5.0 / 10000))} &&
           state.has_active_orders && !state.network_circuit_breaker;
  }

  std::size_t limit_orders_created() const {
    const auto snapshot = account();
    std::size_t count = 0;
    for (const auto* orders : {&snapshot.open_orders, &snapshot.closed_orders})
      count += static_cast<std::size_t>(std::count_if(orders->begin(), orders->end(), [](const sandbox::Order& order) {
        return order.type == sandbox::OrderType::limit;
      }));
    return count;
  }

  std::size_t closing_orders_sent() const {
    const auto requests = account().requests;
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const auto& request) {
      return request.target == kNewOrder && request.body.find(R"("order_type":"market")") != std::string::npos;
    }));
  }

  // The row's lines are shown, and its fault with a count is used up.
  bool evidence_shown(const FaultRow& row) const {
    const auto user = user_log_.lines();
    const auto diag_lines = diag_.lines();
    const auto shown = [](const auto& lines, const auto& prefixes) {
      return std::all_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return has_prefix(lines, p); });
    };
    const bool used_up = !fault_id_ || row.rule->count < 0 || !exchange_->faults().in_force(*fault_id_);
    return shown(user, row.evidence.user) && shown(diag_lines, row.evidence.diag) &&
           (row.latency_line.empty() || has_prefix(user, row.latency_line)) && used_up;
  }

  std::string logs() const {
    std::string text = "user log:\n";
    for (const auto& line : user_log_.lines()) text += "  " + line + "\n";
    return text + "diagnostic log:\n" + diag_.text();
  }

  // Every signed request reached the exchange once: no transport re-sent one.
  void expect_no_request_sent_twice() const {
    std::set<std::string> ids;
    for (const auto& request : exchange_->perps_server().requests()) {
      if (request.method != "POST" || !request.has_header("x-request-id")) continue;
      EXPECT_TRUE(ids.insert(request.header("x-request-id")).second) << request.method << " " << request.target;
    }
  }

  ScopedPrintCapture stdout_;
  LogWaiter diag_;
  UserLog user_log_;
  std::unique_ptr<sandbox::SandboxExchange> exchange_;
  std::string address_;
  std::unique_ptr<DualCampaignGrinder> grinder_;
  std::optional<std::uint64_t> fault_id_;
};

TEST_P(GrinderFaultMatrix, LoopSurvivesTheFaultAndLeavesNothingBehind) {
  const FaultRow& row = GetParam();
  auto& faults = exchange_->faults();
  const auto latency = row.rule ? row.rule->latency_min : 0ms;

  const auto add_fault = [&] {
    if (row.rule) fault_id_ = faults.add(*row.rule);
    if (row.rejected_orders > 0)
      faults.reject_next_orders(row.rejected_orders, {400, "post-only order would cross the mark price", 200});
  };
  if (row.stage == Stage::sign_in) add_fault();
  sign_in(row.rule && row.rule->action == FaultRule::Action::no_answer);
  RestingOrdersWatch watch([this] { return exchange_->account(address_); });

  if (row.stage == Stage::before_start) add_fault();
  auto triggered = SteadyClock::now();
  grinder_->start();
  if (row.stage != Stage::sign_in && row.stage != Stage::before_start) {
    ASSERT_TRUE(wait_until([&] { return quoting_at_mark(); }, kWait)) << "first quotes\n" << logs();
    add_fault();
    triggered = SteadyClock::now();
    if (row.stage == Stage::drift) exchange_->set_mark_price("BTC-USD", kStartPrice + kDriftDollars);
    if (row.stage == Stage::fill) exchange_->set_mark_price("BTC-USD", kFillPrice);
  }

  ASSERT_TRUE(wait_until([&] { return evidence_shown(row); }, kWait)) << logs();
  if (row.guard == Guard::trips) {
    ASSERT_TRUE(wait_until([&] { return grinder_->state().network_circuit_breaker; }, kWait));
    EXPECT_TRUE(account().open_orders.empty()) << "the guard cancels the quotes";
  }
  faults.clear();

  if (row.one_sided) {
    ASSERT_TRUE(wait_until([&] { return grinder_->state().has_active_orders; }, kWait));
    EXPECT_EQ(account().open_orders.size(), 1u) << "the accepted side rests; the refused one waits for a re-quote";
    exchange_->set_mark_price("BTC-USD", exchange_->mark_price() + kDriftDollars);
  }
  // Unless the close's own answer was lost, the hedge reports the fill closed
  // (and quotes placed on top of the position before that are replaced).
  const bool hedge_reports = row.stage == Stage::fill && row.path != kNewOrder;
  const std::string hedge_done = "✅ 平仓完成，已取消所有挂单";
  ASSERT_TRUE(wait_until([&] { return (!hedge_reports || user_log_.contains(hedge_done)) && quoting_at_mark(); }, kWait))
      << "quoting again\n" << logs();
  if (latency > 0ms && row.path != kPrice) {
    EXPECT_GE(SteadyClock::now() - triggered, latency) << "the slow answer was waited for";
  }
  if (row.stage == Stage::before_start && !row.one_sided) {
    EXPECT_EQ(limit_orders_created(), 2u) << "one placement reached the book\n" << logs();
  }
  if (row.stage == Stage::fill) {
    EXPECT_EQ(closing_orders_sent(), 1u) << "the fill is closed once";
    EXPECT_EQ(user_log_.contains(hedge_done), hedge_reports) << logs();
  }

  // It goes on: a later drift is re-quoted as ever.
  exchange_->set_mark_price("BTC-USD", exchange_->mark_price() + kDriftDollars);
  ASSERT_TRUE(wait_until([&] { return quoting_at_mark(); }, kWait)) << "re-quote after the fault\n" << logs();
  EXPECT_TRUE(grinder_->running());

  grinder_->stop();
  grinder_->join_worker();
  const auto final_state = account();
  EXPECT_TRUE(final_state.open_orders.empty()) << "nothing rests after stop";
  EXPECT_FALSE(final_state.position("BTC-USD").has_value()) << "no position stays open";
  EXPECT_LE(watch.most_on_one_side(), 1) << "an order was placed twice";
  expect_no_request_sent_twice();

  const auto user = user_log_.lines();
  const bool warned_slow = has_prefix(user, "⚠️ 网络延迟偏高: ");
  const bool tripped = has_prefix(user, "⏸️ 熔断器已激活") || has_prefix(user, "🔴 连续超时触发熔断！");
  EXPECT_EQ(warned_slow, row.guard == Guard::skips_pass) << logs();
  EXPECT_EQ(tripped, row.guard == Guard::trips) << logs();
  if (row.guard == Guard::trips) {
    EXPECT_TRUE(user_log_.contains("✅ 网络熔断器已恢复，继续交易"));
  }
  if (!row.latency_line.empty()) {
    EXPECT_GE(latency_figure(user, row.latency_line).value_or(0), static_cast<double>(latency.count()));
  }
  if (row.stage == Stage::sign_in) {
    EXPECT_NE(stdout_.text().find("⚠️ 时间同步异常: "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(EachPathAndFault, GrinderFaultMatrix, ::testing::ValuesIn(fault_rows()),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

}  // namespace
}  // namespace campaign_desk
