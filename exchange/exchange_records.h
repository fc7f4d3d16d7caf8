#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "exchange/request_errors.h"

namespace campaign_desk {

// What the exchange's answers say, read once here by the rules the callers
// rely on. Each record keeps the decoded answer as `raw` for the lines that
// print it. Parsing never throws: an answer of the wrong shape, or a field
// that cannot be read, throws AnswerShapeError when the caller reads what is
// missing, so a caller that reads nothing of an answer (the latency probe)
// never fails on its shape.

// An answer without the shape or the field its caller reads. A RequestError:
// the request did not bring what was asked for.
class AnswerShapeError : public RequestError {
 public:
  using RequestError::RequestError;
};

// One member of an answer's record.
class AnswerField {
 public:
  AnswerField() = default;
  // `record[key]`; absent when `record` is no object or lacks the member.
  AnswerField(const Json& record, std::string_view key);

  bool present() const { return present_; }         // the member is there (null included)
  bool truthy() const { return truthy_; }           // there and not null, false, 0, "", [] or {}
  bool is_number() const { return value_.is_number(); }  // a JSON number, not a text
  bool readable() const { return number_.has_value(); }  // a JSON number or a decimal text
  const Json& value() const { return value_; }      // null when absent

  // The member as a real: a JSON number or a decimal text. Throws
  // AnswerShapeError "{what} is not a number: {value}" otherwise, absent
  // included; `what` defaults to the member's name.
  double number(std::string_view what = {}) const;
  // The number, `fallback` when the member is absent.
  double number_or(double fallback) const;
  // The number when the member is truthy; 0 when absent or falsy.
  double truthy_number() const;
  // The number; throws AnswerShapeError "missing field {key}" when absent.
  double required_number() const;

 private:
  std::string key_;
  bool present_ = false;
  bool truthy_ = false;
  Json value_;
  std::optional<double> number_;
};

// The symbol's price (query_symbol_price).
struct SymbolPrice {
  Json raw;
  bool is_record = false;  // `raw` is an object
  AnswerField mark_price;
  AnswerField last_price;

  // The price to quote around: `mark_price` unless it is absent, null, empty
  // or 0, then `last_price` (0 when absent).
  double mark_or_last() const;
  // `mark_price` alone: 0 when it is absent, null, empty or 0.
  double mark() const;
};

// The account's balance (query_balance).
struct Balance {
  Json raw;
  bool is_record = false;
  AnswerField cross_available;
  AnswerField equity;
  AnswerField cross_balance;

  // `cross_available`, 0 when absent.
  double cross_available_or_zero() const;
};

// One entry of the positions answer.
struct PositionEntry {
  Json raw;
  bool is_record = false;
  AnswerField qty;          // signed: above 0 long, below 0 short
  AnswerField entry_price;  // shown in log lines only

  // `qty`; throws "missing field qty" when absent.
  double required_qty() const { return qty.required_number(); }
  // `qty`, 0 when absent; throws for an entry that is no record.
  double qty_or_zero() const;
};

// The account's positions (query_positions): a list; null, an empty list and
// an empty object hold none, and a single record stands for a list of one.
struct Positions {
  Json raw;

  // The entries; throws AnswerShapeError "position list expected: {raw}"
  // for any other answer (a text, a number, a flag).
  const std::vector<PositionEntry>& entries() const;
  bool shape_ok() const { return !shape_problem_; }
  // The answer was one record rather than a list.
  bool single_record() const { return raw.is_object() && !raw.empty(); }
  // The signed quantity of the first position; nothing when there is none.
  // Throws AnswerShapeError for a first entry without a numeric `qty`.
  std::optional<double> first_qty() const;

  std::vector<PositionEntry> entries_;
  std::optional<std::string> shape_problem_;
};

// One entry of the open-orders list.
struct OpenOrderEntry {
  Json raw;
  bool is_record = false;
  AnswerField id;
  AnswerField side;
  AnswerField price;
  AnswerField symbol;

  // `side` when it is a text.
  std::optional<std::string> side_text() const;
};

// The account's open orders (query_open_orders): a record whose `result` is
// the list; a `result` that is absent or null, and a null answer, count as
// an empty list.
struct OpenOrders {
  Json raw;
  AnswerField result;

  // The listed orders; throws AnswerShapeError "open-order list expected:
  // {raw}" for an answer that is neither a record nor null, or whose
  // `result` is no list.
  const std::vector<OpenOrderEntry>& orders() const;
  bool shape_ok() const { return !shape_problem_; }
  // `result` is absent or null: no list was given.
  bool result_missing() const { return !result.present() || result.value().is_null(); }
  // The `id` of every order that has one (null included), in order.
  Json ids() const;

  std::vector<OpenOrderEntry> orders_;
  std::optional<std::string> shape_problem_;
};

// An answer that says by its `code` whether the request was done: new
// orders, leverage, cancels.
struct CodedAnswer {
  Json raw;
  AnswerField code;
  AnswerField message;

  // `code` is a number equal to 0.
  bool accepted() const;
  // `message` as text, `fallback` when there is none.
  std::string message_or(const std::string& fallback) const;
};

// A new order's answer (new_order), also of a position's closing order: an
// empty record when there was no position to close.
struct OrderAnswer : CodedAnswer {};
// The leverage request's answer (change_leverage).
struct LeverageAnswer : CodedAnswer {};
// The answer of a batch cancel (cancel_orders); an empty list when there was
// nothing to cancel and no request was sent.
struct CancelAnswer : CodedAnswer {};

// The account's Maker Points (maker-campaign/points).
struct MakerPoints {
  Json raw;
  // `maker_point` (a whole number or its decimal text, as sent), when the
  // answer is a record holding it.
  std::optional<Json> maker_point;
};

// The account's maker hours (maker/uptime).
struct MakerHours {
  Json raw;
  // `total_eligible_hours`, when the answer is a record holding it.
  std::optional<Json> total_eligible_hours;

  // The hours; throws AnswerShapeError "total_eligible_hours is not a
  // number: {value}" when they are no JSON number, and "missing field
  // total_eligible_hours" when absent.
  double hours() const;
};

SymbolPrice parse_symbol_price(Json answer);
Balance parse_balance(Json answer);
Positions parse_positions(Json answer);
OpenOrders parse_open_orders(Json answer);
OrderAnswer parse_order_answer(Json answer);
LeverageAnswer parse_leverage_answer(Json answer);
CancelAnswer parse_cancel_answer(Json answer);
MakerPoints parse_maker_points(Json answer);
MakerHours parse_maker_hours(Json answer);

}  // namespace campaign_desk
