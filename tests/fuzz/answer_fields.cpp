// The records the engine reads the exchange's decoded answers into (prices,
// balance, positions, open orders, coded answers, campaign figures), over any
// JSON value: parsing never fails, and every read either gives a value or
// throws AnswerShapeError.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_forms.h"
#include "engine/quote_math.h"
#include "exchange/exchange_records.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

// Runs one read and swallows AnswerShapeError alone; another exception type escapes to libFuzzer
// and counts as a crash. Wrapping reads separately keeps one that throws from skipping those after
// it.
template <typename Read>
void read_or_shape_error(Read&& read) {
  try {
    read();
  } catch (const AnswerShapeError&) {
  }
}

// Puts one field through its readers and checks that they agree: an absent field must hold null
// and must not be truthy. FUZZ_CHECK aborts rather than throws, so a failed check inside a wrapped
// read is not swallowed.
void read_field(const AnswerField& field) {
  FUZZ_CHECK(field.present() || field.value().is_null());
  FUZZ_CHECK(!field.truthy() || field.present());
  (void)plain_text(field.value());
  (void)format_points(field.value());
  read_or_shape_error([&] {
    const double real = field.number();
    // Reached only when number() returned, so a null, boolean, array or object must have thrown
    // before this.
    FUZZ_CHECK(field.readable() && (field.value().is_number() || field.value().is_string()));
    (void)round_to(real, 2);
  });
  read_or_shape_error([&] { (void)field.number_or(-1); });
  read_or_shape_error([&] {
    const double value = field.truthy_number();
    // A falsy field may throw here, but if it gives a value, that value must be 0.
    if (!field.truthy()) FUZZ_CHECK(value == 0);
  });
  read_or_shape_error([&] {
    (void)field.required_number();
    FUZZ_CHECK(field.present());
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The records get what the client's reader lets through.
  Json answer;
  try {
    answer = parse_json_bounded(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }

  // The parse calls stand outside read_or_shape_error, so an exception from one is a crash
  // whatever the answer's shape; only the reads may refuse.
  const SymbolPrice price = parse_symbol_price(answer);
  read_field(price.mark_price);
  read_field(price.last_price);
  read_or_shape_error([&] { (void)price.mark_or_last(); });
  read_or_shape_error([&] { (void)price.mark(); });

  const Balance balance = parse_balance(answer);
  read_field(balance.cross_available);
  read_or_shape_error([&] { (void)balance.cross_available_or_zero(); });

  const Positions positions = parse_positions(answer);
  read_or_shape_error([&] {
    for (const PositionEntry& entry : positions.entries()) {
      read_field(entry.qty);
      read_field(entry.entry_price);
      read_or_shape_error([&] { (void)entry.qty_or_zero(); });
    }
    // A wrong shape must have made entries() throw before this line. The inner wrapper keeps one
    // unreadable quantity from ending the loop and skipping this check.
    FUZZ_CHECK(positions.shape_ok());
  });
  read_or_shape_error([&] { (void)positions.first_qty(); });

  const OpenOrders open = parse_open_orders(answer);
  read_or_shape_error([&] {
    const Json ids = open.ids();
    // There may be fewer ids than orders, but not more.
    FUZZ_CHECK(open.shape_ok() && ids.size() <= open.orders().size());
    for (const OpenOrderEntry& order : open.orders()) {
      read_field(order.id);
      read_field(order.price);
      (void)order.side_text();
    }
  });

  const OrderAnswer order = parse_order_answer(answer);
  // is_object() comes first, as the key lookup needs an object.
  if (order.accepted()) FUZZ_CHECK(answer.is_object() && answer["code"].is_number());
  (void)order.message_or("Unknown error");

  const MakerPoints points = parse_maker_points(answer);
  if (points.maker_point) FUZZ_CHECK(answer.is_object());
  const MakerHours hours = parse_maker_hours(answer);
  read_or_shape_error([&] {
    (void)round_to(hours.hours(), 2);
    // hours() must have thrown if the total is missing or not a number.
    FUZZ_CHECK(hours.total_eligible_hours && hours.total_eligible_hours->is_number());
  });
  return 0;
}
