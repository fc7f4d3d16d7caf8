/*
 * Answers the wallet sign-in and points endpoints, pairing each reply with the account it
 * concerns, or a null one when the request is refused. A client first asks for data to sign, then
 * sends that data back with its signature; a successful login opens the account and creates the
 * session whose token it returns. The points query goes through the shared authorization step
 * instead and reads the account's book. Checks on the request's shape come before any call into
 * the sign-in state.
 */
#include "sandbox/offchain_api.h"

#include <algorithm>
#include <cmath>

namespace campaign_desk::sandbox {
namespace {

// A missing chain reads as an empty text, which login refuses like any other chain it does not
// take.
std::string chain_of(const Target& target) {
  const auto it = target.query.find("chain");
  return it == target.query.end() ? "" : it->second;
}

// A missing member and one of the wrong type both become an empty text, leaving it to the sign-in
// step to judge the value.
std::string string_member(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

}  // namespace

// The status goes out twice, as the HTTP status and as the code in the body, so both agree.
Reply sign_in_refusal(int status, const std::string& message) {
  Json body = Json::object();
  body["success"] = false;
  body["code"] = status;
  body["message"] = message;
  return json_reply(body, status);
}

Handled OffchainApi::handle(const RecordedRequest& request, const Target& target) {
  struct Route {
    const char* path;
    const char* method;
  };
  // The dispatch below goes by position in this table, with the last entry as the fallback, so
  // adding or reordering routes means changing those comparisons too.
  static constexpr Route kRoutes[] = {{"/v1/offchain/prepare-signin", "POST"},
                                      {"/v1/offchain/login", "POST"},
                                      {"/v1/offchain/maker-campaign/points", "GET"}};
  const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                  [&](const Route& r) { return target.path == r.path; });
  if (route == std::end(kRoutes)) return {error_reply(404, "no such endpoint: " + target.path), nullptr};
  // The path is matched first, so a known path with the wrong method gets 405 and names the right
  // one, while an unknown path gets 404.
  if (request.method != route->method) return {error_reply(405, target.path + " takes " + route->method), nullptr};
  if (route == kRoutes) return prepare_signin(request, target);
  if (route == kRoutes + 1) return login(request, target);
  return maker_points(request);
}

Handled OffchainApi::prepare_signin(const RecordedRequest& request, const Target& target) {
  auto parsed = parse_json_object(request.body);
  if (auto* reason = std::get_if<std::string>(&parsed)) return {sign_in_refusal(400, *reason), nullptr};
  const Json& body = std::get<Json>(parsed);
  const std::string address = string_member(body, "address");
  const std::string request_id = string_member(body, "requestId");
  auto prepared = server_.sign_in().prepare(address, request_id, chain_of(target));
  if (auto* failure = std::get_if<SignInFailure>(&prepared))
    return {sign_in_refusal(failure->status, failure->message), nullptr};

  Json answer = Json::object();
  answer["success"] = true;
  answer["signedData"] = std::get<std::string>(prepared);
  // An address that does not normalize still gets its answer, only without an account attached.
  const auto normalized = normalize_address(address);
  return {json_reply(answer), normalized ? core_.find_account(*normalized) : nullptr};
}

Handled OffchainApi::login(const RecordedRequest& request, const Target& target) {
  if (chain_of(target) != "bsc") return {sign_in_refusal(400, "unsupported chain: " + chain_of(target)), nullptr};
  auto parsed = parse_json_object(request.body);
  if (auto* reason = std::get_if<std::string>(&parsed)) return {sign_in_refusal(400, *reason), nullptr};
  const Json& body = std::get<Json>(parsed);
  if (!body.contains("signature") || !body["signature"].is_string() || !body.contains("signedData") ||
      !body["signedData"].is_string())
    return {sign_in_refusal(400, "signature and signedData must be texts"), nullptr};
  // The configured maximum is both the default and the ceiling: with a maximum of 86400, a request
  // for 3600 gets 3600 and one for 1000000 gets 86400.
  double lifetime = core_.settings().max_token_seconds;
  if (body.contains("expiresSeconds")) {
    // A null counts as present here, so it is refused rather than treated as left out.
    if (!body["expiresSeconds"].is_number() || body["expiresSeconds"].get<double>() <= 0)
      return {sign_in_refusal(400, "expiresSeconds must be a positive number"), nullptr};
    lifetime = std::min(lifetime, body["expiresSeconds"].get<double>());
  }

  auto result = server_.sign_in().login(body["signature"].get<std::string>(), body["signedData"].get<std::string>());
  if (auto* failure = std::get_if<SignInFailure>(&result))
    return {sign_in_refusal(failure->status, failure->message), nullptr};
  // Refers into the result above, which therefore has to stay alive until the answer is built.
  const SignedInWallet& wallet = std::get<SignedInWallet>(result);

  // Opened before the session is created, so the account is already there when the client first
  // uses its token.
  auto account = core_.open_account(wallet.address);
  Json answer = Json::object();
  // One clock reading serves as both the session's creation time and the base of its expiry, so
  // the two differ by exactly the lifetime.
  const double now = server_.wall_now();
  answer["token"] = server_.sessions().create(wallet.address, wallet.request_key, now + lifetime, now);
  answer["address"] = wallet.address;
  // Skips the first two characters and takes the next eight: 0x12345678ab gives sandbox-12345678.
  answer["alias"] = "sandbox-" + wallet.address.substr(2, 8);
  answer["chain"] = "bsc";
  answer["perpsAlpha"] = true;
  return {json_reply(answer), std::move(account)};
}

Handled OffchainApi::maker_points(const RecordedRequest& request) {
  auto authorized = authorize(server_, request);
  if (auto* refusal = std::get_if<Reply>(&authorized)) return {std::move(*refusal), nullptr};
  const Caller caller = std::get<Caller>(std::move(authorized));
  // The points are read inside the callback that receives the account's book, and only the
  // rounded-down number leaves it: 12.9 points are reported as 12.
  const double points = core_.change_account(*caller.account, [](AccountBook& book, auto*) {
    return std::floor(book.rewards.points);
  });
  Json answer = Json::object();
  const auto whole = static_cast<std::int64_t>(points);
  // The setting changes only the JSON type, "12" or 12, so clients can be tried against both
  // forms.
  if (core_.settings().points_as_text)
    answer["maker_point"] = std::to_string(whole);
  else
    answer["maker_point"] = whole;
  answer["address"] = caller.session->address();
  return {json_reply(answer), caller.account};
}

}  // namespace campaign_desk::sandbox
