#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"
#include "common/json_forms.h"
#include "sandbox/exchange_core.h"
#include "sandbox/https_server.h"
#include "sandbox/rate_limits.h"
#include "sandbox/server_state.h"

namespace campaign_desk::sandbox {

// A request target split into its path and its decoded query parameters.
struct Target {
  std::string path;
  std::map<std::string, std::string> query;
};
Target parse_target(const std::string& target);

// {"code": status, "message": message} with that status.
Reply error_reply(int status, const std::string& message);
Reply json_reply(const Json& body, int status = 200);
// {"code": 0, "message": "success", "request_id": the request's x-request-id}.
Reply success_reply(const RecordedRequest& request, Json extra = Json::object());

// JSON text parsed, or why it cannot be: "not valid JSON", or "nested too
// deeply" (beyond kMaxJsonDepth).
std::variant<Json, std::string> parse_json_or_reason(const std::string& text);

// The body as a JSON object, or why it is not one.
std::variant<Json, std::string> parse_json_object(const std::string& body);

// The signed-in caller of a request.
struct Caller {
  std::shared_ptr<Session> session;
  std::shared_ptr<Account> account;
};

// Checks the bearer token (401 when missing, unknown or expired) and, for a
// request with a body, its signature headers (401 with the reason).
std::variant<Caller, Reply> authorize(ServerState& server, const RecordedRequest& request);

// A handled request: the answer and the account it belongs to, if known.
struct Handled {
  Reply reply;
  std::shared_ptr<Account> account;
};
using Route = std::function<Handled(const RecordedRequest&, const Target&)>;

// The 429 answer to a request over a limit: {"code": 429, "message":
// "Too Many Requests: ..."} and Retry-After.
Reply too_many_requests(const RateDecision& decision, const RateLimits& limits);

// Serves one origin: applies the rate limits (a refused request goes no
// further), then injected faults, hands the request to the route, and keeps
// it in the log of the caller's account.
class OriginService {
 public:
  OriginService(std::string origin_name, ServerState& server, RateLimiter& limiter, Route route);
  Reply operator()(const RecordedRequest& request) const;

 private:
  void log_request(const std::shared_ptr<Account>& account, const RecordedRequest& request, int status) const;
  std::shared_ptr<Session> session_of_token(const RecordedRequest& request) const;

  std::string origin_name_;
  ExchangeCore& core_;
  ServerState& server_;
  RateLimiter& limiter_;
  Route route_;
};

}  // namespace campaign_desk::sandbox
