/*
 * Lets a test program inspect and steer the running sandbox over HTTP. Each call must first show
 * the control token, then is matched by path and method, and its members are read by helpers that
 * throw std::invalid_argument on bad input. The entry point turns those exceptions into 400
 * answers, so the branches need no error handling of their own. Changes go to the fault rules,
 * sessions, limiter or sandbox control, while account details are read from a snapshot.
 */
#include "sandbox/control_api.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "common/number_text.h"
#include "sandbox/fixed_decimal.h"
#include "sandbox/records.h"

namespace campaign_desk::sandbox {
namespace {

// Compares in a time that does not depend on where the first difference lies. The sizes are
// checked first because CRYPTO_memcmp reads the same number of bytes from both sides.
bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A finite number given as a JSON number or as decimal text.
double number_member(const Json& body, const char* key) {
  if (!body.contains(key)) throw std::invalid_argument(std::string("missing field: ") + key);
  const Json& value = body[key];
  std::optional<double> number;
  if (value.is_number()) number = value.get<double>();
  if (value.is_string()) number = parse_decimal(value.get<std::string>());
  // A member of another type, such as null or an array, leaves number empty and gets the same
  // refusal as text that does not parse or a value that is not finite.
  if (!number || !std::isfinite(*number)) throw std::invalid_argument(std::string(key) + " must be a number");
  return *number;
}

// A whole number within [low, high].
int integer_member(const Json& body, const char* key, int low, int high) {
  const double number = number_member(body, key);
  // Tested as a double before the cast, since converting a value outside int's range is undefined.
  // So 2.0 passes, while 2.5 and 1e300 are refused.
  if (number != std::trunc(number) || number < low || number > high)
    throw std::invalid_argument(fmt::format("{} must be a whole number from {} to {}", key, low, high));
  return static_cast<int>(number);
}

// With required false, an absent member reads as empty text; one that is present but not a string,
// null included, is refused either way.
std::string text_member(const Json& body, const char* key, bool required = true) {
  if (!body.contains(key)) {
    if (required) throw std::invalid_argument(std::string("missing field: ") + key);
    return "";
  }
  if (!body[key].is_string()) throw std::invalid_argument(std::string(key) + " must be a text");
  return body[key].get<std::string>();
}

// The members of extra are copied after the standard ones, so they would replace a code or message
// of the same name.
Reply done(Json extra = Json::object()) {
  Json body = Json::object();
  body["code"] = 0;
  body["message"] = "success";
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return json_reply(body);
}

Json order_json(const Order& order) {
  Json entry = Json::object();
  entry["id"] = order.id;
  entry["symbol"] = order.symbol;
  entry["side"] = to_text(order.side);
  entry["status"] = to_text(order.status);
  return entry;
}

// An order that traded: what and when, so that a watcher can replay the
// account's position over time (`filled_at`: its last fill, seconds since
// the epoch).
Json fill_json(const Order& order, const Market& market) {
  // Extends the short form used for open orders, so both lists share the id, symbol, side and
  // status members.
  Json entry = order_json(order);
  entry["order_type"] = to_text(order.type);
  entry["reduce_only"] = order.reduce_only;
  entry["fill_qty"] = format_fixed_decimal(order.filled_units, market.spec().qty_decimals);
  entry["fill_avg_price"] = format_amount(order.average_fill_price, market.spec().price_decimals);
  entry["filled_at"] = order.updated_at;
  entry["fee"] = format_amount(order.fees, 6);
  entry["liquidity"] = order.maker ? "maker" : "taker";
  return entry;
}

Json counts_json(const RateLimitCounts& counts) {
  Json entry = Json::object();
  entry["accepted"] = counts.accepted;
  // The total stands beside its parts, so a reader can see which limit refused the requests.
  entry["refused"] = counts.refused();
  entry["refused_per_ip"] = counts.refused_per_ip;
  entry["refused_per_wallet"] = counts.refused_per_wallet;
  return entry;
}

// Puts the limits in force next to the counts, which are keyed by source address, wallet or stream
// address. Streams also show how many are open now.
Json rate_limits_json(const RateLimitReport& report) {
  const RateLimits& limits = report.limits;
  Json in_force = Json::object();
  in_force["enabled"] = limits.enabled;
  in_force["requests_per_ip_per_second"] = limits.requests_per_ip_per_second;
  in_force["wallet_credit_cap"] = limits.wallet_credit_cap;
  in_force["credits_per_request"] = limits.credits_per_request;
  in_force["credit_refill_per_second"] = limits.credit_refill_per_second;
  in_force["ws_connections_per_ip"] = limits.ws_connections_per_ip;
  in_force["new_ws_connections_per_minute"] = limits.new_ws_connections_per_minute;
  Json sources = Json::object();
  for (const auto& [address, counts] : report.sources) sources[address] = counts_json(counts);
  Json wallets = Json::object();
  for (const auto& [address, counts] : report.wallets) wallets[address] = counts_json(counts);
  Json streams = Json::object();
  for (const auto& [address, counts] : report.streams)
    streams[address] = {{"open", counts.open}, {"accepted", counts.accepted}, {"refused", counts.refused}};
  Json body = Json::object();
  body["limits"] = std::move(in_force);
  body["sources"] = std::move(sources);
  body["wallets"] = std::move(wallets);
  body["streams"] = std::move(streams);
  return body;
}

}  // namespace

// Everything but the token is held by reference, so the server, the control and the limiter must
// outlive this object.
ControlApi::ControlApi(ServerState& server, SandboxControl& control, RateLimiter& limiter, std::string token)
    : core_(server.core()), server_(server), control_(control), limiter_(limiter), token_(std::move(token)) {}

Reply ControlApi::handle(const RecordedRequest& request) const {
  // Must come before the comparison: with an empty token_, an empty header value would compare
  // equal and be let in.
  if (token_.empty()) return error_reply(404, "the control endpoint is disabled");
  if (!same_secret(request.header("X-Sandbox-Control-Token"), token_))
    return error_reply(401, "missing or wrong X-Sandbox-Control-Token");
  // Covers the parsing and the call itself, so a std::logic_error thrown by the sandbox control
  // also becomes a 400 with its message. Other kinds, such as std::runtime_error, pass on to the
  // caller.
  try {
    return route(request, parse_target(request.target));
  } catch (const std::logic_error& error) {  // invalid_argument included
    return error_reply(400, error.what());
  }
}

Reply ControlApi::route(const RecordedRequest& request, const Target& target) const {
  const std::string& path = target.path;
  const std::string& method = request.method;
  Json body = Json::object();
  // Every POST needs a JSON object, even where the path is unknown, so a bad body gives 400 before
  // the path is looked at. For other methods the body is ignored and stays an empty object.
  if (method == "POST") {
    auto parsed = parse_json_object(request.body);
    if (auto* reason = std::get_if<std::string>(&parsed)) return error_reply(400, *reason);
    body = std::get<Json>(std::move(parsed));
  }

  if (path == "/sandbox/state" && method == "GET") return json_reply(control_.state());
  if (path == "/sandbox/account" && method == "GET") {
    const auto address = target.query.find("address");
    // A missing address parameter ends in the same 404 as an address that has no account.
    const auto snapshot = address == target.query.end() ? std::nullopt : control_.account(address->second);
    if (!snapshot) return error_reply(404, "unknown account");
    Json account = Json::object();
    account["address"] = snapshot->address;
    account["balance"] = balance_record(snapshot->margin);
    Json open = Json::array();
    for (const auto& order : snapshot->open_orders) open.push_back(order_json(order));
    account["open_orders"] = std::move(open);
    Json positions = Json::array();
    // A position whose symbol has no market is left out, since its record cannot be built without
    // one.
    for (const auto& position : snapshot->positions)
      if (const Market* market = core_.markets().find(position.symbol))
        positions.push_back(position_record(position, *market, 0));
    account["positions"] = std::move(positions);
    // The kept closed orders that traded, then the open ones partly filled; oldest first.
    Json fills = Json::array();
    for (const auto* orders : {&snapshot->closed_orders, &snapshot->open_orders})
      for (const auto& order : *orders)
        if (order.filled_units > 0)
          if (const Market* market = core_.markets().find(order.symbol)) fills.push_back(fill_json(order, *market));
    account["fills"] = std::move(fills);
    account["maker_points"] = snapshot->rewards.points;
    account["maker_hours"] = snapshot->rewards.maker_hours;
    account["requests"] = snapshot->requests_seen;
    account["connections"] = snapshot->connections;
    return json_reply(account);
  }
  if (path == "/sandbox/faults" && method == "POST") {
    Json answer = Json::object();
    // The answered id is what a later DELETE takes to remove this rule alone.
    answer["id"] = server_.faults().add(FaultRule::from_json(body));
    return done(answer);
  }
  if (path == "/sandbox/faults" && method == "DELETE") {
    const auto id = target.query.find("id");
    if (id == target.query.end()) {
      server_.faults().clear();
    } else {
      const std::string& text = id->second;
      std::uint64_t fault_id = 0;
      const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), fault_id);
      // The whole text must be a number: "12x" stops early, while an empty text, "-1" and a value
      // too large for 64 bits fail to parse. 0 is refused as well.
      if (failure != std::errc() || end != text.data() + text.size() || fault_id == 0)
        throw std::invalid_argument("id must be a fault id");
      server_.faults().remove(fault_id);
    }
    return done();
  }
  if (path == "/sandbox/reject_orders" && method == "POST") {
    // Only count is required; a member left out keeps the default of OrderRejection.
    OrderRejection rejection;
    const int count = integer_member(body, "count", 0, 1'000'000);
    if (body.contains("code")) rejection.code = integer_member(body, "code", -1'000'000'000, 1'000'000'000);
    if (body.contains("message")) rejection.message = text_member(body, "message");
    if (body.contains("http_status")) rejection.http_status = integer_member(body, "http_status", 100, 599);
    server_.faults().reject_next_orders(count, rejection);
    return done();
  }
  if (path == "/sandbox/mark_price" && method == "POST") {
    // Both members are read before the call, so a bad price changes nothing. C++ leaves the order
    // of the two reads open, so when both are missing either may be the one named.
    control_.set_mark_price(text_member(body, "symbol"), number_member(body, "price"));
    return done();
  }
  if (path == "/sandbox/price_path" && method == "POST") {
    if (!body.contains("points") || !body["points"].is_array())
      throw std::invalid_argument("points must be an array of {after_seconds, price}");
    // Collected in full before the script is handed over, so one bad point refuses the request and
    // leaves the market as it was.
    std::vector<PricePathPoint> points;
    for (const auto& point : body["points"]) {
      if (!point.is_object()) throw std::invalid_argument("points must be an array of {after_seconds, price}");
      points.push_back({number_member(point, "after_seconds"), number_member(point, "price")});
    }
    control_.script_price_path(text_member(body, "symbol"), points);
    return done();
  }
  if (path == "/sandbox/volatility" && method == "POST") {
    // The symbol may be left out here, unlike in the two price calls above.
    control_.set_volatility(text_member(body, "symbol", false), number_member(body, "bps"));
    return done();
  }
  if (path == "/sandbox/advance" && method == "POST") {
    control_.advance(number_member(body, "seconds"));
    return done();
  }
  if (path == "/sandbox/balance" && method == "POST") {
    control_.set_cash(text_member(body, "address"), number_member(body, "cash"));
    return done();
  }
  if (path == "/sandbox/revoke_tokens" && method == "POST") {
    Json answer = Json::object();
    // Sent beside code and message, so the caller can see what the call ended.
    answer["revoked"] = server_.sessions().revoke_wallet(text_member(body, "address"));
    return done(answer);
  }
  if (path == "/sandbox/rate_limits" && method == "GET") return json_reply(rate_limits_json(limiter_.report()));
  if (path == "/sandbox/rate_limits" && method == "DELETE") {
    limiter_.reset_counts();
    return done();
  }
  // Also the answer to a known path with the wrong method: GET on /sandbox/faults gives 404, not
  // 405.
  return error_reply(404, "no such control call: " + method + " " + path);
}

}  // namespace campaign_desk::sandbox
