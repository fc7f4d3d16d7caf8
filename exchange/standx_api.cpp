/*
 * Carries out one account's REST operations: each builds a path or a JSON body, sends it with the
 * current credentials and reads the answer. Trading and account calls go down through request_at,
 * with_renewal_on_refusal and send_framed, which adds the headers, sends on session_ and logs
 * failures; campaign_query shares the renewal step but sends through perform_once. The signer
 * auth_ is shared: a renewal started by one request replaces the credentials for later ones and,
 * through a listener, has the streams authenticate again. A sign-in must have succeeded before the
 * first request.
 */
#include "exchange/standx_api.h"

#include <cmath>
#include <stdexcept>

#include "common/diag_log.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "exchange/crypto/uuid.h"
#include "exchange/order_body.h"
#include "exchange/request_budget.h"
#include "exchange/request_errors.h"
#include "exchange/rest_answers.h"

namespace campaign_desk {
namespace {

constexpr HttpTimeouts kCampaignTimeouts{std::chrono::seconds(10), std::chrono::seconds(10)};

std::shared_ptr<spdlog::logger> api_log() { return diag::logger(diag::kApiLogger); }

// A query value as it goes into the path: numbers as digits, texts unchanged.
std::string query_value(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

// The members built from auth_, settings_ and session_id_ rely on those being declared before them
// in the class. The token callback holds its own shared_ptr to the signer, so the signer lives as
// long as the streams can ask it, and each call gets the token current at that moment.
StandXAPI::StandXAPI(std::shared_ptr<StandXAuthFixed> auth, std::optional<ProxyMap> proxy)
    : auth_(std::move(auth)),
      proxy_(std::move(proxy)),
      settings_(auth_->settings()),
      base_url_(settings_.perps_origin),
      offchain_base_url_(settings_.offchain_origin),
      ws_url_(settings_.ws_url()),
      ws_order_url_(settings_.ws_order_url()),
      session_id_(crypto::uuid_v4()),
      session_(proxy_, settings_),
      account_budget_(settings_.budgets ? settings_.budgets->for_account(auth_->wallet_address()) : nullptr),
      streams_(AccountStreams::Urls{ws_url_, ws_order_url_}, settings_.ca_file, session_id_,
               [auth = auth_] { return auth->token(); }) {
  // Streams subscribed with the old token subscribe again with the new one.
  renewal_listener_ = auth_->add_renewal_listener([this](const RenewalOutcome& outcome) {
    // Listeners hear of failed renewals too; those leave the old token in place, so there is
    // nothing new to subscribe with.
    if (outcome.credentials) streams_.reauthenticate();
  });
  if (session_.egress()) session_.egress()->add_account();
}

StandXAPI::~StandXAPI() {
  // Comes first because the listener uses this object and streams_. The removal takes the mutex
  // that is held while listeners run, so once it returns no callback is running or can start.
  auth_->remove_renewal_listener(renewal_listener_);
  if (session_.egress()) session_.egress()->remove_account();
}

CredentialsPtr StandXAPI::signed_in_credentials() const {
  CredentialsPtr credentials = auth_->credentials();
  if (!credentials) throw std::logic_error("request headers asked for before a successful sign-in");
  return credentials;
}

Json StandXAPI::_request(const std::string& method, const std::string& endpoint, const std::optional<Json>& payload,
                         bool need_signature) {
  return request_at(RequestPriority::read, method, endpoint, payload, need_signature);
}

Json StandXAPI::request_at(RequestPriority priority, const std::string& method, const std::string& endpoint,
                           const std::optional<Json>& payload, bool need_signature, std::stop_token unwanted_after) {
  // A GET never has a body, so it never carries signature headers.
  const std::string body = payload && !payload->empty() && method != "GET" ? dump_compact(*payload) : std::string();
  // The body text is made once, so a repeat after a 401 sends the same bytes; the headers, with
  // their request id and timestamp, are built anew for each send.
  return with_renewal_on_refusal([&](const Credentials& credentials) {
    return send_framed(method, endpoint, body, need_signature, priority, unwanted_after, credentials);
  });
}

Json StandXAPI::with_renewal_on_refusal(const std::function<Json(const Credentials&)>& send) {
  const CredentialsPtr credentials = signed_in_credentials();
  try {
    return send(*credentials);
  } catch (const HttpStatusError& error) {
    // A 401 means the exchange took nothing: one repeat, with credentials it
    // has not refused, is safe. Every other failure goes to the caller.
    if (error.status() != 401) throw;
    const CredentialsPtr fresh = auth_->renew_after_refusal(credentials);
    // No newer credentials could be had (the renewal failed or is backing off), so the caller gets
    // the original 401.
    if (!fresh) throw;
    // Outside the try block, so a second 401 goes to the caller instead of starting another
    // renewal.
    return send(*fresh);
  }
}

Json StandXAPI::send_framed(const std::string& method, const std::string& endpoint, const std::string& body,
                            bool need_signature, RequestPriority priority, std::stop_token unwanted_after,
                            const Credentials& credentials) {
  HttpRequest request;
  request.priority = priority;
  request.unwanted_after = std::move(unwanted_after);
  request.account_budget = account_budget_.get();
  request.method = method;
  request.url = base_url_ + endpoint;
  request.timeouts = settings_.rest_timeouts;
  request.body = body;
  // An empty text asks for the two plain headers only. The signature covers the exact bytes of
  // request.body, so the body must be set before this line and stay unchanged after it.
  request.headers = auth_->get_auth_headers(credentials, need_signature ? request.body : std::string());
  if (need_signature && (endpoint == "/api/new_order" || endpoint == "/api/cancel_order"))
    request.headers.emplace_back("x-session-id", session_id_);

  HttpResponse response;
  try {
    response = session_.perform(request);
    // Logged before the status is judged, so a refused order leaves its trace too. Of the headers
    // only the names are written, as the Authorization value holds the token.
    if (endpoint == "/api/new_order") {
      std::string names;
      for (const auto& [name, value] : request.headers) names += (names.empty() ? "" : ", ") + name;
      api_log()->info("📤 请求: {} {}", method, request.url);
      api_log()->info("   Headers: {}", names);
      api_log()->info("   Payload: {}", request.body);
      api_log()->info("   响应状态: {}", response.status);
    }
    return read_rest_answer(response, request.url);
  } catch (const HttpStatusError& error) {
    // This handler must stand before the one for RequestError, the base class, which would
    // otherwise take these errors and leave the answer body out of the log.
    const std::string detail = std::string(error.what()) + " | 响应: " + error.response_body();
    api_log()->error("HTTP错误: {}", detail);
    api_log()->error("请求失败: {}", detail);
    api_log()->error("端点: {}", endpoint);
    api_log()->error("方法: {}", method);
    api_log()->error("请求体: {}", request.body);
    throw;
  } catch (const RequestError& error) {
    api_log()->error("请求失败: {}", error.what());
    throw;
  }
}

SymbolPrice StandXAPI::get_symbol_price(const std::string& symbol) {
  // Market queries also go out with the bearer token, so even a price needs a signed-in account.
  return parse_symbol_price(_request("GET", "/api/query_symbol_price?symbol=" + symbol, std::nullopt, false));
}

Json StandXAPI::get_depth_book(const std::string& symbol) {
  return _request("GET", "/api/query_depth_book?symbol=" + symbol, std::nullopt, false);
}

Balance StandXAPI::get_balance() { return parse_balance(_request("GET", "/api/query_balance")); }

LeverageAnswer StandXAPI::set_leverage(int leverage, const std::string& symbol) {
  Json payload;
  payload["leverage"] = leverage;
  payload["symbol"] = symbol;
  return parse_leverage_answer(request_at(RequestPriority::quote, "POST", "/api/change_leverage", payload));
}

Positions StandXAPI::get_positions(const std::string& symbol) {
  return parse_positions(_request("GET", "/api/query_positions?symbol=" + symbol));
}

OpenOrders StandXAPI::get_open_orders(const std::string& symbol) { return open_orders_at(RequestPriority::read, symbol); }

OpenOrders StandXAPI::open_orders_at(RequestPriority priority, const std::string& symbol) {
  return parse_open_orders(request_at(priority, "GET", "/api/query_open_orders?symbol=" + symbol, std::nullopt));
}

Json StandXAPI::get_order(const Json& order_id, const std::string& cl_ord_id) {
  // The order id wins when both are given; cl_ord_id is then not sent.
  if (is_truthy(order_id)) return _request("GET", "/api/query_order?order_id=" + query_value(order_id));
  if (cl_ord_id.empty()) throw std::invalid_argument("Must provide order_id or cl_ord_id");
  return _request("GET", "/api/query_order?cl_ord_id=" + cl_ord_id);
}

OrderAnswer StandXAPI::create_order(const OrderRequest& order) {
  // A reduce-only order only takes risk off: it goes before new quotes.
  const RequestPriority priority = order.reduce_only ? RequestPriority::risk_off : RequestPriority::quote;
  return parse_order_answer(request_at(priority, "POST", "/api/new_order", order_body(order), true, order.unwanted_after));
}

Json StandXAPI::cancel_order(const Json& order_id, const std::string& cl_ord_id) {
  const bool has_order_id = is_truthy(order_id);
  if (!has_order_id && cl_ord_id.empty()) throw std::invalid_argument("Must provide order_id or cl_ord_id");
  Json payload = Json::object();
  // Unlike get_order, this sends both ids when both are given.
  if (has_order_id) payload["order_id"] = order_id;
  if (!cl_ord_id.empty()) payload["cl_ord_id"] = cl_ord_id;
  return request_at(RequestPriority::risk_off, "POST", "/api/cancel_order", payload);
}

CancelAnswer StandXAPI::cancel_order(const std::string&, std::int64_t order_id) {
  // The endpoint finds the order by its id alone.
  return parse_cancel_answer(cancel_order(Json(order_id), std::string()));
}

CancelAnswer StandXAPI::cancel_all_orders(const std::string& symbol) {
  // The listing runs at risk_off as well, since the cancel has to wait for it. Only the ids seen
  // here are cancelled: an order that opens after this answer is not in the list.
  Json ids = open_orders_at(RequestPriority::risk_off, symbol).ids();
  // With nothing open no cancel is sent, and the result is that of an empty answer.
  if (ids.empty()) return parse_cancel_answer(Json::array());
  Json payload;
  payload["order_id_list"] = ids;
  return parse_cancel_answer(request_at(RequestPriority::risk_off, "POST", "/api/cancel_orders", payload));
}

OrderAnswer StandXAPI::close_position(const std::string& symbol, const std::optional<std::string>& qty) {
  const std::optional<double> position_qty =
      parse_positions(request_at(RequestPriority::risk_off, "GET", "/api/query_positions?symbol=" + symbol, std::nullopt))
          .first_qty();
  if (!position_qty) {
    api_log()->info("No position to close");
    return parse_order_answer(Json::object());
  }
  return create_order(closing_order(symbol, *position_qty, qty));
}

Json StandXAPI::campaign_query(const std::string& url) {
  // Throws RequestError where signed_in_credentials would throw logic_error, so callers that
  // handle failed requests handle this case too.
  if (!auth_->credentials()) throw RequestError("not signed in: no bearer token for " + url);
  return with_renewal_on_refusal([&](const Credentials& credentials) {
    HttpRequest request;
    request.url = url;
    request.timeouts = kCampaignTimeouts;
    request.account_budget = account_budget_.get();
    request.headers = auth_->get_auth_headers(credentials, std::string());
    request.headers.emplace_back("x-session-id", session_id_);
    return read_rest_answer(perform_once(request, proxy_, settings_), url);
  });
}

MakerPoints StandXAPI::get_maker_points() {
  return parse_maker_points(campaign_query(offchain_base_url_ + "/v1/offchain/maker-campaign/points"));
}

MakerHours StandXAPI::get_maker_hours() { return parse_maker_hours(campaign_query(base_url_ + "/api/maker/uptime")); }

// Only lifts the wait that follows failed renewals; the renewal itself starts when a request next
// meets a 401.
void StandXAPI::renew_at_next_refusal() { auth_->end_backoff(); }

RequestFlow StandXAPI::request_flow() const {
  RequestFlow flow;
  if (account_budget_) flow.refused = account_budget_->figures().refused;
  if (session_.egress()) flow.pace_factor = session_.egress()->pace_factor();
  return flow;
}

std::chrono::nanoseconds StandXAPI::turn_wait_on_this_thread() const {
  // The qualified name reaches the free function; unqualified, the call would find this member and
  // recurse without end.
  return campaign_desk::turn_wait_on_this_thread();
}

}  // namespace campaign_desk
