#include "app/answer_field_check.h"

#include <fmt/format.h>

#include "common/json_forms.h"
#include "engine/answer_fields.h"

namespace campaign_desk::app {
namespace {

constexpr const char* kNotANumber = "不是数字";

bool readable_real(const Json& value) {
  try {
    real_from(value, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A field that must be present (not null) and, when `number` is set, read
// as a number (a JSON number or a decimal text).
void check_field(const Json& record, const std::string& parent, const char* key, bool number,
                 std::vector<FieldProblem>& problems) {
  const std::string path = json_path_member(parent, key);
  const Json* field = find_field(record, key);
  if (!field || field->is_null()) {
    problems.push_back({path, ""});
  } else if (number && !readable_real(*field)) {
    problems.push_back({path, kNotANumber});
  }
}

// A price the engine can quote around: present, a number, not zero.
bool usable_price(const Json& answer, const char* key) {
  const Json* field = find_field(answer, key);
  if (!field || !is_truthy(*field)) return false;
  try {
    return real_from(*field, key) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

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

std::vector<FieldProblem> field_problems(AnswerKind kind, const Json& answer) {
  const std::string name = answer_name(kind);
  std::vector<FieldProblem> problems;
  switch (kind) {
    case AnswerKind::symbol_price:
      if (!usable_price(answer, "mark_price") && !usable_price(answer, "last_price"))
        problems.push_back({name + ".mark_price（或 last_price）", ""});
      break;
    case AnswerKind::balance:
      check_field(answer, name, "cross_available", true, problems);
      break;
    case AnswerKind::positions:
      if (!is_truthy(answer)) break;  // no position
      if (!answer.is_array()) {
        problems.push_back({name, "不是数组"});
        break;
      }
      for (std::size_t i = 0; i < answer.size(); ++i) {
        const std::string entry = json_path_element(name, i);
        check_field(answer[i], entry, "qty", true, problems);
        check_field(answer[i], entry, "entry_price", false, problems);
      }
      break;
    case AnswerKind::open_orders: {
      const Json* result = find_field(answer, "result");
      const std::string path = json_path_member(name, "result");
      if (!result || result->is_null()) {
        problems.push_back({path, ""});
      } else if (!result->is_array()) {
        problems.push_back({path, "不是数组"});
      } else {
        for (std::size_t i = 0; i < result->size(); ++i)
          check_field((*result)[i], json_path_element(path, i), "id", false, problems);
      }
      break;
    }
    case AnswerKind::new_order:
      if (const Json* code = find_field(answer, "code"); !code || code->is_null())
        problems.push_back({name + ".code", ""});
      else if (!code->is_number())
        problems.push_back({name + ".code", kNotANumber});
      break;
  }
  return problems;
}

std::string field_problems_text(const std::vector<FieldProblem>& problems) {
  std::string missing;
  std::string unreadable;
  for (const auto& problem : problems) {
    if (problem.issue.empty())
      missing += (missing.empty() ? "" : ", ") + problem.path;
    else
      unreadable += fmt::format("{}{}（{}）", unreadable.empty() ? "" : ", ", problem.path, problem.issue);
  }
  std::string text;
  if (!missing.empty()) text += "❌ 缺少字段: " + missing;
  if (!unreadable.empty()) text += (text.empty() ? "" : "\n") + std::string("❌ 字段无法读取: ") + unreadable;
  return text;
}

}  // namespace campaign_desk::app
