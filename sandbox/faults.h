#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace campaign_desk::sandbox {

// A fault to inject into the answers of one path (or of every path).
struct FaultRule {
  enum class Action {
    none,             // answer normally (with the latency and Date fault below)
    no_answer,        // never answer: the client runs into its time-out
    status,           // answer with `status` and `body` (a JSON error when empty; none for 204
                      // and 304); a 1xx goes before the normal answer instead
    non_json,         // answer 200 with a body that is not JSON
    drop_connection,  // close the connection without an answer
  };
  enum class DateFault { none, absent, malformed };

  std::string path = "*";  // a path without query ("/api/new_order"), or "*" for all
  Action action = Action::none;
  int status = 500;
  std::string body;
  std::chrono::milliseconds latency_min{0};  // added latency: fixed when max <= min,
  std::chrono::milliseconds latency_max{0};  // else uniform in [min, max]
  DateFault date = DateFault::none;
  int count = -1;  // how many requests it hits; -1: until removed
  // no_answer and drop_connection: carry out the request first (an order is
  // placed, only its answer is lost) instead of ignoring it.
  bool process_request = false;

  // From the control endpoint's JSON form: {"path", "action": "none" |
  // "no_answer" | "status" | "non_json" | "drop_connection", "status",
  // "body", "latency_ms" or "latency_min_ms" + "latency_max_ms", "date":
  // "absent" | "malformed", "count", "process_request"}. Throws
  // std::invalid_argument with a reason.
  static FaultRule from_json(const Json& json);
};

// The next orders refused with this code and message (HTTP 200 by default,
// as the exchange refuses orders in the answer body).
struct OrderRejection {
  int code = 400;
  std::string message = "order rejected";
  int http_status = 200;
};

// What to do to one request, decided by the injector.
struct FaultDecision {
  FaultRule::Action action = FaultRule::Action::none;
  int status = 500;
  std::string body;
  std::chrono::milliseconds latency{0};
  FaultRule::DateFault date = FaultRule::DateFault::none;
  bool process_request = false;
};

// Faults set from the C++ API or the control endpoint. Rules are tried in
// the order added; the first that matches the path and still has hits left
// applies. Thread-safe.
class FaultInjector {
 public:
  explicit FaultInjector(std::uint64_t seed = 7);

  std::uint64_t add(FaultRule rule);
  void remove(std::uint64_t id);
  void clear();  // rules and order rejections
  // Whether the rule still applies (neither removed nor used up).
  bool in_force(std::uint64_t id) const;

  void reject_next_orders(int count, OrderRejection rejection);

  FaultDecision decide(const std::string& path);
  // The rejection for the next order, if one is pending (uses it up).
  std::optional<OrderRejection> take_order_rejection();

 private:
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, FaultRule>> rules_;
  int rejections_left_ = 0;
  OrderRejection rejection_;
};

}  // namespace campaign_desk::sandbox
