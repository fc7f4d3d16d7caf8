/*
 * Checks exchange answers for the fields the quoting engine needs and describes what is missing or
 * unreadable. The overload taking an AnswerKind parses the JSON into its record and passes it to
 * the overload for that record, which builds a list of FieldProblem. Lists of positions and orders
 * are checked for their shape first, then entry by entry. field_problems_text turns the list into
 * text for the user.
 */
#include "app/answer_field_check.h"

#include <fmt/format.h>

#include "common/json_forms.h"

namespace campaign_desk::app {
namespace {

constexpr const char* kNotANumber = "不是数字";
constexpr const char* kNotAList = "不是数组";

// A field that must be present (not null) and, when `number` is set, read
// as a number (a JSON number or a decimal text).
void check_field(const AnswerField& field, const std::string& path, bool number, std::vector<FieldProblem>& problems) {
  // Absence is tested before readability, so a null is reported as missing and not as a bad
  // number.
  if (!field.present() || field.value().is_null()) {
    problems.push_back({path, ""});
  } else if (number && !field.readable()) {
    problems.push_back({path, kNotANumber});
  }
}

// A price the engine can quote around: present, a number, not zero.
bool usable_price(const AnswerField& field) { return field.truthy() && field.readable() && field.number() > 0; }

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
const char* answer_name(AnswerKind kind) {
  switch (kind) {
    case AnswerKind::symbol_price:
      return "query_symbol_price";
    case AnswerKind::balance:
      return "query_balance";
    case AnswerKind::positions:
      return "query_positions";
    case AnswerKind::open_orders:
      return "query_open_orders";
    case AnswerKind::new_order:
      return "new_order";
  }
  return "";
}

std::vector<FieldProblem> field_problems(const SymbolPrice& answer) {
  // One usable price is enough: a mark price of 0 with a last price of 101.5 gives no problem. If
  // neither is usable, a single problem names both fields, whether they are missing, zero or
  // unreadable.
  if (usable_price(answer.mark_price) || usable_price(answer.last_price)) return {};
  return {{std::string(answer_name(AnswerKind::symbol_price)) + ".mark_price（或 last_price）", ""}};
}

std::vector<FieldProblem> field_problems(const Balance& answer) {
  std::vector<FieldProblem> problems;
  check_field(answer.cross_available, json_path_member(answer_name(AnswerKind::balance), "cross_available"), true,
              problems);
  return problems;
}

std::vector<FieldProblem> field_problems(const Positions& answer) {
  const std::string name = answer_name(AnswerKind::positions);
  // One record where the list belongs reads as a list of one, but the
  // exchange is expected to send the list.
  if (!answer.shape_ok() || answer.single_record()) return {{name, kNotAList}};
  std::vector<FieldProblem> problems;
  const std::vector<PositionEntry>& entries = answer.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = json_path_element(name, i);
    // qty must read as a number, while entry_price only has to be present and not null.
    check_field(entries[i].qty, json_path_member(entry, "qty"), true, problems);
    check_field(entries[i].entry_price, json_path_member(entry, "entry_price"), false, problems);
  }
  return problems;
}

std::vector<FieldProblem> field_problems(const OpenOrders& answer) {
  const std::string path = json_path_member(answer_name(AnswerKind::open_orders), "result");
  // A missing result is told apart from one of the wrong shape before the entries are read; both
  // end the check with one problem.
  if (answer.result_missing()) return {{path, ""}};
  if (!answer.shape_ok()) return {{path, kNotAList}};
  std::vector<FieldProblem> problems;
  const std::vector<OpenOrderEntry>& orders = answer.orders();
  for (std::size_t i = 0; i < orders.size(); ++i)
    check_field(orders[i].id, json_path_member(json_path_element(path, i), "id"), false, problems);
  return problems;
}

std::vector<FieldProblem> field_problems(const OrderAnswer& answer) {
  const std::string path = std::string(answer_name(AnswerKind::new_order)) + ".code";
  if (!answer.code.present() || answer.code.value().is_null()) return {{path, ""}};
  // Stricter than check_field: the code has to be a JSON number, so the text "0" is a problem here
  // though a decimal text passes for a balance.
  if (!answer.code.is_number()) return {{path, kNotANumber}};
  return {};
}

std::vector<FieldProblem> field_problems(AnswerKind kind, const Json& answer) {
  switch (kind) {
    case AnswerKind::symbol_price:
      return field_problems(parse_symbol_price(answer));
    case AnswerKind::balance:
      return field_problems(parse_balance(answer));
    case AnswerKind::positions:
      return field_problems(parse_positions(answer));
    case AnswerKind::open_orders:
      return field_problems(parse_open_orders(answer));
    case AnswerKind::new_order:
      return field_problems(parse_order_answer(answer));
  }
  return {};
}

std::string field_problems_text(const std::vector<FieldProblem>& problems) {
  std::string missing;
  std::string unreadable;
  for (const auto& problem : problems) {
    // An empty issue is what marks a problem as missing, so a checker that finds an unreadable
    // field must give a non-empty issue.
    if (problem.issue.empty())
      missing += (missing.empty() ? "" : ", ") + problem.path;
    else
      unreadable += fmt::format("{}{}（{}）", unreadable.empty() ? "" : ", ", problem.path, problem.issue);
  }
  std::string text;
  if (!missing.empty()) text += "❌ 缺少字段: " + missing;
  // The line break is added only when a line about missing fields comes before this one.
  if (!unreadable.empty()) text += (text.empty() ? "" : "\n") + std::string("❌ 字段无法读取: ") + unreadable;
  return text;
}

}  // namespace campaign_desk::app
