/*
 * Turns decoded exchange answers into records whose fields follow one set of rules for absent,
 * null, empty and non-numeric values. The parse functions copy out the fields they know and then
 * move the whole answer into `raw`; some also note a wrong shape as a flag or a ready error text.
 * The reading methods turn such a note into an AnswerShapeError, so a failure surfaces at the read
 * and not at the parse. An AnswerField works out its number once, when it is built, and its number
 * methods differ in how they treat a missing one.
 */
#include "exchange/exchange_records.h"

#include <fmt/format.h>

#include "common/json_forms.h"
#include "common/number_text.h"

namespace campaign_desk {
namespace {

std::string not_a_number(std::string_view what, const Json& value) {
  return fmt::format("{} is not a number: {}", what, json_to_text(value));
}

// "no record holding {key}: {raw}": a field asked of an answer that is no record.
[[noreturn]] void throw_no_record(std::string_view key, const Json& raw) {
  throw AnswerShapeError(fmt::format("no record holding {}: {}", key, json_to_text(raw)));
}

// Fills the shared base part, so the order, leverage and cancel answers follow the same rules. The
// fields must be taken before the move empties `raw`.
void fill_coded(CodedAnswer& answer, Json raw) {
  answer.code = AnswerField(raw, "code");
  answer.message = AnswerField(raw, "message");
  answer.raw = std::move(raw);
}

// Nothing means the member is absent; a member that is there with a null value comes back as a
// Json null, and hours() reports the two differently.
std::optional<Json> member(const Json& record, std::string_view key) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  return *it;
}

}  // namespace

// Keeps its own copy of the value, so it stays valid once the caller moves the record away. The
// key is stored even when the member is absent, because the error texts name it. A null, a flag or
// a list counts as present but leaves `number_` empty; 12.5 and the text "12.5" both give 12.5.
AnswerField::AnswerField(const Json& record, std::string_view key) : key_(key) {
  if (!record.is_object()) return;
  const auto it = record.find(key);
  if (it == record.end()) return;
  present_ = true;
  value_ = *it;
  truthy_ = is_truthy(value_);
  if (value_.is_number())
    number_ = value_.get<double>();
  else if (value_.is_string())
    number_ = parse_decimal(value_.get_ref<const std::string&>());
}

double AnswerField::number(std::string_view what) const {
  if (!number_) throw AnswerShapeError(not_a_number(what.empty() ? std::string_view(key_) : what, value_));
  return *number_;
}

// The fallback covers absence alone: a member that is present but null or unreadable still throws
// from number().
double AnswerField::number_or(double fallback) const { return present_ ? number() : fallback; }

// Null, "" and 0 give 0 here, where number() would throw for the first two. A non-empty text that
// is no decimal is truthy, so it still throws.
double AnswerField::truthy_number() const { return truthy_ ? number() : 0; }

double AnswerField::required_number() const {
  // Tested first because number() would report an absent member as "not a number".
  if (!present_) throw AnswerShapeError(fmt::format("missing field {}", key_));
  return number();
}

// ---- price and balance --------------------------------------------------------------

double SymbolPrice::mark_or_last() const {
  // A truthy mark price can only come from an object, so the record check is needed just for the
  // fallback. With mark_price 0 and last_price "101.5" the result is 101.5; a null last_price
  // throws, since it is present.
  if (mark_price.truthy()) return mark_price.number();
  if (!is_record) throw_no_record("last_price", raw);
  return last_price.number_or(0);
}

double SymbolPrice::mark() const {
  if (!is_record) throw_no_record("mark_price", raw);
  return mark_price.truthy_number();
}

double Balance::cross_available_or_zero() const {
  if (!is_record) throw_no_record("cross_available", raw);
  return cross_available.number_or(0);
}

// `answer` has to be read for the flag and the fields before it is moved into `raw`; moved first,
// they would all look absent.
SymbolPrice parse_symbol_price(Json answer) {
  SymbolPrice price;
  price.is_record = answer.is_object();
  price.mark_price = AnswerField(answer, "mark_price");
  price.last_price = AnswerField(answer, "last_price");
  price.raw = std::move(answer);
  return price;
}

Balance parse_balance(Json answer) {
  Balance balance;
  balance.is_record = answer.is_object();
  balance.cross_available = AnswerField(answer, "cross_available");
  balance.equity = AnswerField(answer, "equity");
  balance.cross_balance = AnswerField(answer, "cross_balance");
  balance.raw = std::move(answer);
  return balance;
}

// ---- positions ------------------------------------------------------------------------

double PositionEntry::qty_or_zero() const {
  // An entry such as 5 and an entry {} both have an absent `qty`; this check makes the first throw
  // while the second gives 0.
  if (!is_record) throw_no_record("qty", raw);
  return qty.number_or(0);
}

// The reference points into this object, so it must not outlive it.
const std::vector<PositionEntry>& Positions::entries() const {
  if (shape_problem_) throw AnswerShapeError(*shape_problem_);
  return entries_;
}

// A first entry without `qty` throws instead of returning nothing, so a malformed record is not
// mistaken for having no position. Later entries are not looked at.
std::optional<double> Positions::first_qty() const {
  const std::vector<PositionEntry>& listed = entries();
  if (listed.empty()) return std::nullopt;
  const PositionEntry& first = listed.front();
  if (!first.qty.present()) throw AnswerShapeError("position record without qty");
  return first.qty.number("position qty");
}

// Null, [] and {} give no entries, {"qty": "-2"} gives one, and a text or number gives none but
// sets `shape_problem_`, which entries() throws.
Positions parse_positions(Json answer) {
  Positions positions;
  const auto add = [&](const Json& record) {
    PositionEntry entry;
    entry.is_record = record.is_object();
    entry.qty = AnswerField(record, "qty");
    entry.entry_price = AnswerField(record, "entry_price");
    entry.raw = record;
    positions.entries_.push_back(std::move(entry));
  };
  if (answer.is_array()) {
    for (const Json& record : answer) add(record);
  } else if (answer.is_object()) {
    // Without this test {} would become an entry lacking `qty`, and first_qty() would throw
    // instead of reporting no position.
    if (!answer.empty()) add(answer);
  } else if (!answer.is_null()) {
    positions.shape_problem_ = fmt::format("position list expected: {}", json_to_text(answer));
  }
  positions.raw = std::move(answer);
  return positions;
}

// ---- open orders ----------------------------------------------------------------------

std::optional<std::string> OpenOrderEntry::side_text() const {
  if (!side.value().is_string()) return std::nullopt;
  return side.value().get<std::string>();
}

const std::vector<OpenOrderEntry>& OpenOrders::orders() const {
  if (shape_problem_) throw AnswerShapeError(*shape_problem_);
  return orders_;
}

// Orders without an `id` are skipped, so an index here need not match the same index in orders().
// A wrong answer shape throws through orders().
Json OpenOrders::ids() const {
  Json listed = Json::array();
  for (const OpenOrderEntry& order : orders())
    if (order.id.present()) listed.push_back(order.id.value());
  return listed;
}

OpenOrders parse_open_orders(Json answer) {
  OpenOrders open;
  open.result = AnswerField(answer, "result");
  // Refers to the copy held by `open.result`, not to `answer`. A bare [] also has an absent
  // `result`, so the answer's own type is tested as well: [] is a shape problem, {} an empty list,
  // and {"result": 5} a shape problem.
  const Json& list = open.result.value();
  // No answer at all (null) gives no list either, like a record without one.
  if (!(answer.is_object() || answer.is_null()) || !(open.result_missing() || list.is_array())) {
    open.shape_problem_ = fmt::format("open-order list expected: {}", json_to_text(answer));
  } else if (list.is_array()) {
    for (const Json& record : list) {
      OpenOrderEntry entry;
      entry.is_record = record.is_object();
      entry.id = AnswerField(record, "id");
      entry.side = AnswerField(record, "side");
      entry.price = AnswerField(record, "price");
      entry.symbol = AnswerField(record, "symbol");
      entry.raw = record;
      open.orders_.push_back(std::move(entry));
    }
  }
  open.raw = std::move(answer);
  return open;
}

// ---- coded answers ---------------------------------------------------------------------

bool CodedAnswer::accepted() const { return code.is_number() && code.value().get<double>() == 0; }

// A null `message` counts as present and is turned into text; the fallback is not used for it.
std::string CodedAnswer::message_or(const std::string& fallback) const {
  return message.present() ? json_to_text(message.value()) : fallback;
}

OrderAnswer parse_order_answer(Json answer) {
  OrderAnswer parsed;
  fill_coded(parsed, std::move(answer));
  return parsed;
}

LeverageAnswer parse_leverage_answer(Json answer) {
  LeverageAnswer parsed;
  fill_coded(parsed, std::move(answer));
  return parsed;
}

CancelAnswer parse_cancel_answer(Json answer) {
  CancelAnswer parsed;
  fill_coded(parsed, std::move(answer));
  return parsed;
}

// ---- campaign figures -----------------------------------------------------------------

double MakerHours::hours() const {
  // Stricter than AnswerField::number(): the text "12.5" is refused here, and a null gets the "not
  // a number" error, not the "missing field" one.
  if (!total_eligible_hours) throw AnswerShapeError("missing field total_eligible_hours");
  if (!total_eligible_hours->is_number())
    throw AnswerShapeError(not_a_number("total_eligible_hours", *total_eligible_hours));
  return total_eligible_hours->get<double>();
}

MakerPoints parse_maker_points(Json answer) {
  MakerPoints points;
  // Kept as Json without conversion, so a number and a decimal text stay distinguishable to the
  // reader.
  points.maker_point = member(answer, "maker_point");
  points.raw = std::move(answer);
  return points;
}

MakerHours parse_maker_hours(Json answer) {
  MakerHours hours;
  hours.total_eligible_hours = member(answer, "total_eligible_hours");
  hours.raw = std::move(answer);
  return hours;
}

}  // namespace campaign_desk
