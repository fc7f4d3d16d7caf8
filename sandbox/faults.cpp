/*
 * Turns JSON into fault rules and decides, request by request, which rule applies. Parsing throws
 * at the first value it refuses, so the caller gets a complete rule or none. The injector scans
 * its rules in order, spends one hit of the first match and erases a rule whose hits run out.
 * Order rejections are a separate countdown that path rules do not touch. One mutex guards the
 * rules, the countdown and the random generator.
 */
#include "sandbox/faults.h"

#include <algorithm>
#include <stdexcept>

namespace campaign_desk::sandbox {
namespace {

// The fallback serves only an absent key; a key present with a value that is not an integer
// throws.
int int_field(const Json& json, const char* key, int fallback) {
  if (!json.contains(key)) return fallback;
  if (!json[key].is_number_integer()) throw std::invalid_argument(std::string(key) + " must be an integer");
  return json[key].get<int>();
}

}  // namespace

FaultRule FaultRule::from_json(const Json& json) {
  if (!json.is_object()) throw std::invalid_argument("a fault must be a JSON object");
  FaultRule rule;
  if (json.contains("path")) {
    if (!json["path"].is_string()) throw std::invalid_argument("path must be a text");
    rule.path = json["path"].get<std::string>();
  }
  const std::string action = json.contains("action") && json["action"].is_string() ? json["action"].get<std::string>()
                                                                                   : "none";
  if (action == "none") rule.action = Action::none;
  else if (action == "no_answer") rule.action = Action::no_answer;
  else if (action == "status") rule.action = Action::status;
  else if (action == "non_json") rule.action = Action::non_json;
  else if (action == "drop_connection") rule.action = Action::drop_connection;
  else throw std::invalid_argument("unknown action: " + action);
  // The rule's own default is the fallback, so an omitted status stays 500. The range is checked
  // whatever the action is.
  rule.status = int_field(json, "status", rule.status);
  if (rule.status < 100 || rule.status > 599) throw std::invalid_argument("status must be 100..599");
  if (rule.status == 101) throw std::invalid_argument("status 101 only answers an upgrade request");
  if (json.contains("body")) {
    if (!json["body"].is_string()) throw std::invalid_argument("body must be a text");
    rule.body = json["body"].get<std::string>();
  }
  // latency_ms only stands in for a missing latency_min_ms. Alone, 200 gives min 200 and max 0, a
  // fixed 200 ms; with latency_max_ms 500 it gives a spread from 200 to 500.
  const int latency = int_field(json, "latency_ms", 0);
  rule.latency_min = std::chrono::milliseconds(int_field(json, "latency_min_ms", latency));
  rule.latency_max = std::chrono::milliseconds(int_field(json, "latency_max_ms", 0));
  if (rule.latency_min.count() < 0 || rule.latency_max.count() < 0)
    throw std::invalid_argument("latencies must not be negative");
  if (json.contains("date")) {
    const std::string date = json["date"].is_string() ? json["date"].get<std::string>() : "";
    if (date == "absent") rule.date = DateFault::absent;
    else if (date == "malformed") rule.date = DateFault::malformed;
    else if (date == "none") rule.date = DateFault::none;
    else throw std::invalid_argument("date must be absent, malformed or none");
  }
  rule.count = int_field(json, "count", -1);
  // decide() counts down positive values only, so a 0 let through here would never run out, just
  // like -1.
  if (rule.count == 0 || rule.count < -1) throw std::invalid_argument("count must be positive, or -1 for no limit");
  if (json.contains("process_request")) {
    if (!json["process_request"].is_boolean()) throw std::invalid_argument("process_request must be true or false");
    rule.process_request = json["process_request"].get<bool>();
  }
  return rule;
}

FaultInjector::FaultInjector(std::uint64_t seed) : random_(seed) {}

std::uint64_t FaultInjector::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  // Ids are not reused, even after clear(), so an old id cannot remove a later rule.
  const std::uint64_t id = next_id_++;
  rules_.emplace_back(id, std::move(rule));
  return id;
}

void FaultInjector::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(rules_, [id](const auto& entry) { return entry.first == id; });
}

bool FaultInjector::in_force(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  // Being in the list is enough: decide() erases a rule with its last hit.
  return std::any_of(rules_.begin(), rules_.end(), [id](const auto& entry) { return entry.first == id; });
}

void FaultInjector::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  // The stored rejection may stay, since it is handed out only while this count is positive.
  rejections_left_ = 0;
}

void FaultInjector::reject_next_orders(int count, OrderRejection rejection) {
  std::lock_guard lock(mutex_);
  // Replaces what was pending instead of adding to it: 3 left and a new call with 2 leaves 2, all
  // with the new rejection. A count of 0 cancels.
  rejections_left_ = count;
  rejection_ = std::move(rejection);
}

FaultDecision FaultInjector::decide(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    FaultRule& rule = it->second;
    if (rule.path != "*" && rule.path != path) continue;
    FaultDecision decision;
    decision.action = rule.action;
    decision.status = rule.status;
    decision.body = rule.body;
    decision.date = rule.date;
    decision.process_request = rule.process_request;
    decision.latency = rule.latency_min;
    // The distribution needs min <= max. A fixed latency draws nothing, so it leaves the random
    // sequence where it was.
    if (rule.latency_max > rule.latency_min) {
      std::uniform_int_distribution<std::int64_t> spread(rule.latency_min.count(), rule.latency_max.count());
      decision.latency = std::chrono::milliseconds(spread(random_));
    }
    // A count of -1 fails the first test and is never decremented; a count of 2 drops to 1, then
    // to 0 and the rule goes. Erasing invalidates both the iterator and `rule`, so the decision is
    // filled in before and the loop is left right after.
    if (rule.count > 0 && --rule.count == 0) rules_.erase(it);
    return decision;
  }
  return {};
}

std::optional<OrderRejection> FaultInjector::take_order_rejection() {
  std::lock_guard lock(mutex_);
  if (rejections_left_ <= 0) return std::nullopt;
  --rejections_left_;
  // Returns a copy, as the same rejection serves the remaining orders of the count.
  return rejection_;
}

}  // namespace campaign_desk::sandbox
