#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "exchange/exchange_records.h"

namespace campaign_desk::app {

// The exchange answers whose fields the quoting engine reads.
enum class AnswerKind {
  symbol_price,  // query_symbol_price: mark_price, else last_price
  balance,       // query_balance: cross_available
  positions,     // query_positions: an array, qty and entry_price in each entry
  open_orders,   // query_open_orders: the result array, id in each entry
  new_order,     // new_order: code
};

// The name of an answer as the problems name it ("query_balance").
const char* answer_name(AnswerKind kind);

// A field the engine reads that an answer lacks or holds in a form the
// engine cannot read.
struct FieldProblem {
  std::string path;   // "query_balance.cross_available", "query_open_orders.result[1].id"
  std::string issue;  // empty: missing; otherwise what is wrong with it ("不是数字")

  bool operator==(const FieldProblem&) const = default;
};

// Every problem of one answer with the fields the engine reads, read as the
// engine reads them: a mark price that is missing, zero or empty falls back
// to the last price; no positions (an empty array, or null) is no problem.
std::vector<FieldProblem> field_problems(const SymbolPrice& answer);
std::vector<FieldProblem> field_problems(const Balance& answer);
std::vector<FieldProblem> field_problems(const Positions& answer);
std::vector<FieldProblem> field_problems(const OpenOrders& answer);
std::vector<FieldProblem> field_problems(const OrderAnswer& answer);
// The same of a decoded answer of `kind`, read into its record first.
std::vector<FieldProblem> field_problems(AnswerKind kind, const Json& answer);

// "❌ 缺少字段: a, b" and "❌ 字段无法读取: c（不是数字）", one line each that
// applies; empty when there are no problems.
std::string field_problems_text(const std::vector<FieldProblem>& problems);

}  // namespace campaign_desk::app
