/*
 * Answers the perpetuals REST calls. A fixed table first settles whether the path exists, which
 * method it takes and whether the caller must be signed in; only then does a handler run. Market
 * data is read straight from the market directory, while account calls are authorized first and do
 * their work inside a callback given to change_account, which hands them the account's book.
 * Request bodies are checked for shape before that callback starts, so a malformed one leaves the
 * book alone. Prices and quantities stay in whole steps until they are written out as decimal
 * text.
 */
#include "sandbox/perps_api.h"

#include <cmath>
#include <limits>

#include "sandbox/fixed_decimal.h"
#include "sandbox/order_entry.h"
#include "sandbox/records.h"

namespace campaign_desk::sandbox {
namespace {

// Passed to Market::depth for both sides; depth_book writes out the levels it gets back and pads
// nothing.
constexpr int kDepthLevels = 10;

// Decides in handle whether authorize runs: public_data calls are answered before it, signed_in
// calls after it.
enum class Access { public_data, signed_in };

// One row of the routing table. A path has one row and so one method; another method on the same
// path is answered with 405.
struct Endpoint {
  const char* path;
  const char* method;
  Access access;
};

// Must be kept in step with the branches in handle. The last path of each group there is reached
// by falling through, not by comparison, so a public row added here without its own branch would
// be answered as a depth book, a signed-in GET as maker uptime and a POST as cancel_orders.
constexpr Endpoint kEndpoints[] = {
    {"/api/query_symbol_info", "GET", Access::public_data},
    {"/api/query_symbol_price", "GET", Access::public_data},
    {"/api/query_depth_book", "GET", Access::public_data},
    {"/api/query_balance", "GET", Access::signed_in},
    {"/api/query_positions", "GET", Access::signed_in},
    {"/api/query_open_orders", "GET", Access::signed_in},
    {"/api/query_order", "GET", Access::signed_in},
    {"/api/maker/uptime", "GET", Access::signed_in},
    {"/api/change_leverage", "POST", Access::signed_in},
    {"/api/new_order", "POST", Access::signed_in},
    {"/api/cancel_order", "POST", Access::signed_in},
    {"/api/cancel_orders", "POST", Access::signed_in},
};

// Compares the whole path, letter case and trailing slash included. The pointer refers to the
// static table, so it stays valid; null means an unknown path, which handle turns into 404.
const Endpoint* find_endpoint(const std::string& path) {
  for (const auto& endpoint : kEndpoints)
    if (path == endpoint.path) return &endpoint;
  return nullptr;
}

// Takes digits only: a sign, a space or a decimal point gives nullopt, while leading zeros pass
// ("007" is 7).
std::optional<std::int64_t> parse_id(const std::string& text) {
  // Eighteen digits at most keep the sum below in range: 999999999999999999 is under the int64
  // maximum of about 9.22e18, while some 19-digit numbers are not.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "42" the value goes 0, 4, then 4 * 10 + 2 = 42.
    value = value * 10 + (c - '0');
  }
  return value;
}

// A text member of the body; `required` makes its absence an error.
std::variant<std::optional<std::string>, Reply> text_field(const Json& body, const char* key, bool required) {
  auto read = read_text_field(body, key, required);
  // Turns the shared reader's Refusal into a Reply, so that handlers here can hand it back
  // unchanged.
  if (const auto* refusal = std::get_if<Refusal>(&read)) return error_reply(refusal->status, refusal->message);
  return std::get<std::optional<std::string>>(std::move(read));
}

// Hours to a millionth, so sums of seconds do not show their rounding noise.
double rounded(double hours) { return std::round(hours * 1e6) / 1e6; }

}  // namespace

// The checks run from general to specific: 404 for the path, 405 for the method, then the caller,
// then the body. A wrong method is therefore reported even to a caller without a token. The second
// member of the result is the caller's account, null as long as no caller is known.
Handled PerpsApi::handle(const RecordedRequest& request, const Target& target) {
  const Endpoint* endpoint = find_endpoint(target.path);
  if (!endpoint) return {error_reply(404, "no such endpoint: " + target.path), nullptr};
  if (request.method != endpoint->method)
    return {error_reply(405, target.path + " takes " + endpoint->method), nullptr};

  // Returns before authorize, so a missing or bad token makes no difference to market data.
  if (endpoint->access == Access::public_data) {
    if (target.path == "/api/query_symbol_info") return {symbol_info(), nullptr};
    if (target.path == "/api/query_symbol_price") return {symbol_price(target), nullptr};
    return {depth_book(target), nullptr};
  }

  // A refusal here carries no account, because the caller was not established.
  auto authorized = authorize(server_, request);
  if (auto* refusal = std::get_if<Reply>(&authorized)) return {std::move(*refusal), nullptr};
  const Caller caller = std::get<Caller>(std::move(authorized));

  // The method already matches the table, so what gets past this block is a signed-in POST.
  if (request.method == "GET") {
    if (target.path == "/api/query_balance") return {balance(caller), caller.account};
    if (target.path == "/api/query_positions") return {positions(caller, target), caller.account};
    if (target.path == "/api/query_open_orders") return {open_orders(caller, target), caller.account};
    if (target.path == "/api/query_order") return {query_order(caller, target), caller.account};
    return {maker_uptime(caller), caller.account};
  }

  // The caller is known by now, so even a body that does not parse is answered together with the
  // account. `body` refers into `parsed`, which has to outlive the handler call.
  auto parsed = parse_json_object(request.body);
  if (auto* reason = std::get_if<std::string>(&parsed)) return {error_reply(400, *reason), caller.account};
  const Json& body = std::get<Json>(parsed);
  if (target.path == "/api/change_leverage") return {change_leverage(caller, request, body), caller.account};
  if (target.path == "/api/new_order") return {new_order(caller, request, body), caller.account};
  if (target.path == "/api/cancel_order") return {cancel_order(caller, request, body), caller.account};
  return {cancel_orders(caller, request, body), caller.account};
}

Reply PerpsApi::symbol_info() {
  Json list = Json::array();
  for (const auto& market : core_.markets().all()) {
    const SymbolSpec& spec = market->spec();
    Json info = Json::object();
    info["symbol"] = spec.name;
    // Splits at the first hyphen: for "BTC-USD" find gives 3, so the base is the first 3
    // characters and the quote starts at 4. A name without a hyphen gives the whole name for both,
    // since npos + 1 wraps to 0.
    info["base_asset"] = spec.name.substr(0, spec.name.find('-'));
    info["quote_asset"] = spec.name.substr(spec.name.find('-') + 1);
    info["price_tick_decimals"] = spec.price_decimals;
    info["qty_tick_decimals"] = spec.qty_decimals;
    info["min_order_qty"] = format_fixed_decimal(spec.min_qty_units, spec.qty_decimals);
    // Sent as text, unlike the two decimals counts above, which are JSON numbers.
    info["max_leverage"] = std::to_string(spec.max_leverage);
    info["status"] = "trading";
    list.push_back(std::move(info));
  }
  return json_reply(list);
}

// The symbol is required here, and both a missing and an unknown one are 400, not 404.
Reply PerpsApi::symbol_price(const Target& target) {
  const auto it = target.query.find("symbol");
  if (it == target.query.end()) return error_reply(400, "missing query parameter: symbol");
  const Market* market = core_.markets().find(it->second);
  if (!market) return error_reply(400, "unknown symbol: " + it->second);
  const int decimals = market->spec().price_decimals;
  Json body = Json::object();
  body["symbol"] = market->spec().name;
  body["mark_price"] = format_fixed_decimal(market->mark_units(), decimals);
  // Index and mark price come from the same mark_units(), so the two texts agree unless the mark
  // moves between the calls.
  body["index_price"] = format_fixed_decimal(market->mark_units(), decimals);
  body["last_price"] = format_fixed_decimal(market->last_units(), decimals);
  body["time"] = iso_time(core_.clock().now());
  return json_reply(body);
}

Reply PerpsApi::depth_book(const Target& target) {
  const auto it = target.query.find("symbol");
  if (it == target.query.end()) return error_reply(400, "missing query parameter: symbol");
  const Market* market = core_.markets().find(it->second);
  if (!market) return error_reply(400, "unknown symbol: " + it->second);
  const SymbolSpec& spec = market->spec();
  // Both sides come from one depth call, and the levels keep the order in which it returns them.
  const auto [bids, asks] = market->depth(kDepthLevels);
  // Writes each level as a [price, qty] pair of texts, the price with the symbol's price decimals
  // and the quantity with its quantity decimals.
  const auto levels = [&](const BookSide& side) {
    Json list = Json::array();
    for (const auto& [price, qty] : side)
      list.push_back(Json::array({format_fixed_decimal(price, spec.price_decimals),
                                  format_fixed_decimal(qty, spec.qty_decimals)}));
    return list;
  };
  Json body = Json::object();
  body["symbol"] = spec.name;
  body["bids"] = levels(bids);
  body["asks"] = levels(asks);
  body["time"] = iso_time(core_.clock().now());
  return json_reply(body);
}

// The margin figures are worked out from the book inside the callback, at the time of the request.
Reply PerpsApi::balance(const Caller& caller) {
  return core_.change_account(*caller.account, [&](AccountBook& book, auto*) {
    return json_reply(balance_record(core_.trading().margin(book)));
  });
}

// The symbol filter is optional. An unknown symbol is refused before the book is opened, while a
// known one without a position gives an empty list.
Reply PerpsApi::positions(const Caller& caller, const Target& target) {
  const auto symbol = target.query.find("symbol");
  if (symbol != target.query.end() && !core_.markets().find(symbol->second))
    return error_reply(400, "unknown symbol: " + symbol->second);
  return core_.change_account(*caller.account, [&](AccountBook& book, auto*) {
    Json list = Json::array();
    for (const auto& [name, position] : book.positions) {
      if (symbol != target.query.end() && name != symbol->second) continue;
      // Dereferences the lookup directly, so the symbol of each position in a book has to be in
      // the market directory. The leverage falls back on the default passed in here.
      list.push_back(position_record(position, *core_.markets().find(name),
                                     book.leverage_for(name, core_.trading().default_leverage())));
    }
    return json_reply(list);
  });
}

// Follows the same filter rule as positions: no symbol lists the whole book, an unknown one is
// 400.
Reply PerpsApi::open_orders(const Caller& caller, const Target& target) {
  const auto symbol = target.query.find("symbol");
  if (symbol != target.query.end() && !core_.markets().find(symbol->second))
    return error_reply(400, "unknown symbol: " + symbol->second);
  return core_.change_account(*caller.account, [&](AccountBook& book, auto*) {
    Json list = Json::array();
    for (const auto& [id, order] : book.open_orders) {
      if (symbol != target.query.end() && order.symbol != symbol->second) continue;
      list.push_back(order_record(order, *core_.markets().find(order.symbol)));
    }
    Json body = Json::object();
    // The size is read before the list is moved away; `total` below has to read it from the body
    // instead. Both are the same number, as the matching orders come in a single page.
    body["page_size"] = list.size();
    body["result"] = std::move(list);
    body["total"] = body["result"].size();
    return json_reply(body);
  });
}

// order_id wins when both parameters are given, and a malformed one is refused even beside a
// usable cl_ord_id.
Reply PerpsApi::query_order(const Caller& caller, const Target& target) {
  const auto by_id = target.query.find("order_id");
  const auto by_client_id = target.query.find("cl_ord_id");
  std::optional<std::int64_t> id;
  if (by_id != target.query.end()) {
    id = parse_id(by_id->second);
    if (!id) return error_reply(400, "order_id must be a whole number");
  } else if (by_client_id == target.query.end() || by_client_id->second.empty()) {
    return error_reply(400, "give order_id or cl_ord_id");
  }
  return core_.change_account(*caller.account, [&](AccountBook& book, auto*) {
    // by_client_id is dereferenced only when `id` is empty, and the check above has then proved
    // that the parameter exists and is not empty.
    const Order* order = id ? book.find_order(*id) : book.find_order_by_client_id(by_client_id->second);
    if (!order)
      return error_reply(404, id ? "unknown order id: " + std::to_string(*id)
                                 : "unknown cl_ord_id: " + by_client_id->second);
    return json_reply(order_record(*order, *core_.markets().find(order->symbol)));
  });
}

Reply PerpsApi::maker_uptime(const Caller& caller) {
  return core_.change_account(*caller.account, [&](AccountBook& book, auto*) {
    const RewardsState& rewards = book.rewards;
    Json body = Json::object();
    // Taken from the stored running total, not added up from the hours listed below.
    body["total_eligible_hours"] = rounded(rewards.maker_hours);
    Json current = Json::object();
    current["hour_start"] = iso_time(rewards.current.hour_start);
    current["two_sided_seconds"] = rewards.current.two_sided_seconds;
    body["current_hour"] = std::move(current);
    Json hours = Json::array();
    for (const auto& hour : rewards.completed) {
      // Completed hours that earned nothing are left out, so the list can have gaps between its
      // hour_start values.
      if (hour.eligible_hours <= 0) continue;
      Json entry = Json::object();
      entry["hour_start"] = iso_time(hour.hour_start);
      entry["two_sided_seconds"] = hour.two_sided_seconds;
      entry["eligible_hours"] = rounded(hour.eligible_hours);
      hours.push_back(std::move(entry));
    }
    body["hours"] = std::move(hours);
    return json_reply(body);
  });
}

// The leverage has to be a JSON integer: 10 passes, while 10.0 and "10" are refused.
Reply PerpsApi::change_leverage(const Caller& caller, const RecordedRequest& request, const Json& body) {
  if (!body.contains("leverage") || !body["leverage"].is_number_integer())
    return error_reply(400, "leverage must be a whole number");
  auto symbol_text = text_field(body, "symbol", true);
  if (auto* refusal = std::get_if<Reply>(&symbol_text)) return std::move(*refusal);
  // The dereference relies on `required` being true above: an absent symbol has already returned
  // as a refusal.
  const std::string symbol = *std::get<std::optional<std::string>>(symbol_text);
  const Market* market = core_.markets().find(symbol);
  if (!market) return error_reply(400, "unknown symbol: " + symbol);
  const auto leverage = body["leverage"].get<std::int64_t>();
  // The range is checked on the 64-bit value, before the cast to int below. Cast first, 4294967297
  // would become 1 where int has 32 bits and pass as valid.
  if (leverage < 1 || leverage > market->spec().max_leverage)
    return error_reply(400, "leverage must be 1 to " + std::to_string(market->spec().max_leverage) + " for " + symbol);
  const auto problem = core_.change_account(*caller.account, [&](AccountBook& book, auto* events) {
    return core_.trading().set_leverage(book, symbol, static_cast<int>(leverage), events);
  });
  // A text from set_leverage means that the change was refused; it becomes the message of a 403.
  if (problem) return error_reply(403, *problem);
  return success_reply(request);
}

// The order is read first, so a malformed body gets its own 400 and does not use the injected
// rejection below.
Reply PerpsApi::new_order(const Caller& caller, const RecordedRequest& request, const Json& body) {
  auto read = read_new_order(core_.markets(), body);
  if (const auto* refusal = std::get_if<Refusal>(&read)) return error_reply(refusal->status, refusal->message);
  const NewOrder& order = std::get<NewOrder>(read);

  // A configured rejection replaces the submit entirely: no order id is drawn and the book is not
  // touched.
  if (const auto rejection = server_.faults().take_order_rejection()) {
    Json answer = Json::object();
    answer["code"] = rejection->code;
    answer["message"] = rejection->message;
    answer["request_id"] = request.header("x-request-id");
    return json_reply(answer, rejection->http_status);
  }

  // The order id and the time are taken inside the callback, in the same step that submits the
  // order.
  const OrderOutcome outcome = core_.change_account(*caller.account, [&](AccountBook& book, auto* events) {
    return core_.trading().submit(book, order, core_.next_order_id(), core_.clock().now(), events);
  });
  if (outcome.http_status != 200) return error_reply(outcome.http_status, outcome.message);
  return success_reply(request);
}

// An order_id that is null or 0 counts as not given, so {"order_id": 0, "cl_ord_id": "a1"} cancels
// by client id. A non-zero order_id wins over cl_ord_id.
Reply PerpsApi::cancel_order(const Caller& caller, const RecordedRequest& request, const Json& body) {
  std::optional<std::int64_t> id;
  if (body.contains("order_id") && !body["order_id"].is_null()) {
    if (!body["order_id"].is_number_integer()) return error_reply(400, "order_id must be a whole number");
    id = body["order_id"].get<std::int64_t>();
  }
  auto client_id = text_field(body, "cl_ord_id", false);
  if (auto* refusal = std::get_if<Reply>(&client_id)) return std::move(*refusal);
  const std::string cl_ord_id = std::get<std::optional<std::string>>(client_id).value_or("");
  if ((!id || *id == 0) && cl_ord_id.empty()) return error_reply(400, "give order_id or cl_ord_id");

  // The return type is spelled out because the branches return a Reply and nullopt, from which
  // none could be deduced. An empty result means the cancel was carried out.
  const auto problem = core_.change_account(*caller.account, [&](AccountBook& book, auto* events) -> std::optional<Reply> {
    const Order* order = id && *id != 0 ? book.find_order(*id) : book.find_order_by_client_id(cl_ord_id);
    if (!order)
      return error_reply(404, id && *id != 0 ? "unknown order id: " + std::to_string(*id)
                                             : "unknown cl_ord_id: " + cl_ord_id);
    // Keeps an order that has already ended (400, with its status) apart from one the book does
    // not know (404).
    if (order->status != OrderStatus::open)
      return error_reply(400, "order " + std::to_string(order->id) + " is already " + std::string(to_text(order->status)));
    // Uses the id of the order found, since the lookup may have gone by client id.
    core_.trading().cancel(book, order->id, core_.clock().now(), events);
    return std::nullopt;
  });
  if (problem) return *problem;
  return success_reply(request);
}

// Unlike cancel_order, an id that cannot be cancelled does not fail the call: it is reported in
// not_open. An empty list succeeds with two empty arrays.
Reply PerpsApi::cancel_orders(const Caller& caller, const RecordedRequest& request, const Json& body) {
  if (!body.contains("order_id_list") || !body["order_id_list"].is_array())
    return error_reply(400, "order_id_list must be an array of order ids");
  std::vector<std::int64_t> ids;
  // The whole list is checked before the first cancel, so one bad entry refuses the request with
  // nothing cancelled.
  for (const auto& id : body["order_id_list"]) {
    if (!id.is_number_integer()) return error_reply(400, "order_id_list must hold whole numbers");
    ids.push_back(id.get<std::int64_t>());
  }
  Json cancelled = Json::array();
  Json not_open = Json::array();
  // One callback covers the whole list. The result of each cancel picks the array: for ids [7, 9]
  // where only the first returns true, canceled is [7] and not_open is [9].
  core_.change_account(*caller.account, [&](AccountBook& book, auto* events) {
    for (const std::int64_t id : ids)
      (core_.trading().cancel(book, id, core_.clock().now(), events) ? cancelled : not_open).push_back(id);
  });
  Json extra = Json::object();
  extra["canceled"] = std::move(cancelled);
  extra["not_open"] = std::move(not_open);
  return success_reply(request, std::move(extra));
}

}  // namespace campaign_desk::sandbox
