// The one-side re-quote (requote_one_side): at a drift past the threshold,
// only a quote that left its band around the new mark is replaced, the new
// order sent before the old one is cancelled by its id, so that the side is
// never without a quote. A side's band is a distance from the mark of at
// least price_adjust_threshold (closer, a further drift of that size could
// reach it) and at most bps_target + price_adjust_threshold (farther, it
// trails the market). For as long as one cancel takes, a side may hold two
// orders; when the margin may not carry them, the drift cancels both first.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "common/json_forms.h"
#include "common/number_text.h"
#include "engine/grinder_core.h"

namespace campaign_desk::engine_detail {
namespace {

constexpr const char* kUnknownFailure = "unknown failure";

struct RestingQuote {
  std::int64_t id = 0;
  double price = 0;
};

struct RestingPair {
  RestingQuote bid;
  RestingQuote ask;
};

// The resting quotes when the answer shows exactly one buy and one sell,
// each with a whole-number id and a price.
std::optional<RestingPair> one_buy_one_sell(const OpenOrders& open_orders) {
  std::optional<RestingQuote> bid;
  std::optional<RestingQuote> ask;
  for (const OpenOrderEntry& order : open_orders.orders()) {
    const std::optional<std::string> side = order.side_text();
    if (!side || !order.id.value().is_number_integer() || !order.price.readable()) return std::nullopt;
    std::optional<RestingQuote>& slot = *side == "buy" ? bid : ask;
    if (slot) return std::nullopt;
    slot = RestingQuote{order.id.value().get<std::int64_t>(), order.price.number()};
  }
  if (!bid || !ask) return std::nullopt;
  return RestingPair{*bid, *ask};
}

}  // namespace

bool GrinderCore::side_left_band(double distance_bps) const {
  const auto values = settings();
  return distance_bps < values->price_adjust_threshold ||
         distance_bps > values->bps_target + values->price_adjust_threshold;
}

bool GrinderCore::placed_quote_left_band(double mark) const {
  const double bid = bid_quote_price_;
  const double ask = ask_quote_price_;
  // One-sided (a side refused) waits for the drift, as without this mode.
  if (!bid_order_active_ || !ask_order_active_) return false;
  if (!(bid > 0) || !(ask > 0) || !(mark > 0)) return false;
  return side_left_band((mark - bid) / mark * 10000) || side_left_band((ask - mark) / mark * 10000);
}

bool GrinderCore::requote_sides(double mark, double change_bps) {
  const auto fall_back = [&](events::SideRequoteFallback::Why why) {
    report(events::SideRequoteFallback{change_bps, why});
    return false;
  };
  const std::optional<OpenOrders> open_orders = open_orders_answer();
  if (!open_orders) {
    if (refused_in_pass_) {
      sleep(2);  // a refused read: the next pass meets the same drift
      return true;
    }
    return fall_back(events::SideRequoteFallback::Why::orders_unclear);
  }
  const std::optional<RestingPair> resting = one_buy_one_sell(*open_orders);
  if (!resting) return fall_back(events::SideRequoteFallback::Why::orders_unclear);

  // Signed: a bid above the mark (or an ask below it) is out too.
  const bool buy_out = side_left_band((mark - resting->bid.price) / mark * 10000);
  const bool sell_out = side_left_band((resting->ask.price - mark) / mark * 10000);
  if (!buy_out && !sell_out) {
    pass_sleep(2);  // both still in their bands; the reference stays
    return true;
  }

  // The cross available was read before the two quotes went out; each
  // replaced side adds one more order's margin until its cancel.
  const auto values = settings();
  const std::optional<double> size = parse_decimal(order_size());
  const double order_margin = size ? *size * mark / values->leverage : 0;
  const int extra_orders = (buy_out ? 1 : 0) + (sell_out ? 1 : 0);
  const double balance = last_balance_;
  if (!size || balance < 0 || balance - 2 * order_margin < extra_orders * order_margin)
    return fall_back(events::SideRequoteFallback::Why::margin);
  if (!running_) return true;  // a stop came while this pass waited: nothing new goes out

  const DualPrices prices = calculate_dual_prices(mark);
  if (buy_out && sell_out)
    run_both_sides(prices.bid_price, prices.ask_price);
  else if (buy_out)
    place_side(kBuy, prices.bid_price);
  else
    place_side(kSell, prices.ask_price);
  const bool buy_placed = buy_out && bid_order_active_;
  const bool sell_placed = sell_out && ask_order_active_;
  // A side whose new order did not go out keeps its old one.
  bid_order_active_ = true;
  ask_order_active_ = true;
  if (!buy_placed) bid_refused_ = false;
  if (!sell_placed) ask_refused_ = false;

  std::string failure;
  try {
    if (buy_placed) cancel_one(resting->bid.id);
    if (sell_placed) cancel_one(resting->ask.id);
  } catch (const std::exception& e) {
    failure = e.what();
    note_failure(e);
  } catch (...) {
    failure = kUnknownFailure;
  }
  if (!failure.empty()) {
    // The old order may be gone (a fill in the overlap) or still there; the
    // safe state is none, and the next pass hedges what a fill left.
    error("[{}] 撤销旧单失败：{}", account_name_, failure);
    report(events::SideRequoteFallback{change_bps, events::SideRequoteFallback::Why::cancel_failed});
    cancel_all_orders();
    confirm_cancel();
    pass_sleep(1);
    return true;
  }
  if (buy_placed || sell_placed) post_only_unconfirmed_ = values->post_only;
  note_quotes();
  if (buy_placed == buy_out && sell_placed == sell_out) {
    current_mark_price_ = mark;
    info("🔄 [{}] 价格变化 {:.1f} bps，单边重挂{}", account_name_, change_bps,
         buy_out && sell_out ? "买单和卖单" : buy_out ? "买单" : "卖单");
    report(events::SidesRequoted{change_bps, buy_out, sell_out});
  }
  // Else a new order was refused: the reference stays and the next pass
  // tries that side again.
  pass_sleep(1);
  return true;
}

void GrinderCore::cancel_one(std::int64_t order_id) {
  const CancelAnswer answer = repeat_while_refused([&] { return api_->cancel_order(symbol(), order_id); });
  if (!answer.accepted())
    throw std::runtime_error(fmt::format("cancel_order {}: {}", order_id, answer.message_or(json_to_text(answer.raw))));
}

}  // namespace campaign_desk::engine_detail
