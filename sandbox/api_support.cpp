/*
 * Turns a received request into a reply for one origin, and supplies the parsing, sign-in check
 * and reply builders that routes share. A request passes the rate limiter first, then the fault
 * rules, which decide whether the route runs and whether its answer is kept. Whatever the outcome,
 * the request is logged once if its account is known. Account books are touched only under the
 * account's mutex.
 */
#include "sandbox/api_support.h"

#include <cctype>

#include "sandbox/records.h"

namespace campaign_desk::sandbox {
namespace {

// Decodes a query key or value: "a%20b+c" becomes "a b c". A percent sign without two hex digits
// after it is kept as it stands, so "100%" comes out unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

constexpr const char* kNotJsonBody = "<html><body><h1>502 Bad Gateway</h1>sandbox: injected answer that is not JSON</body></html>";
constexpr const char* kMalformedDate = "sometime last week";

}  // namespace

Target parse_target(const std::string& target) {
  Target parsed;
  const std::size_t question = target.find('?');
  parsed.path = target.substr(0, question);
  if (question == std::string::npos) return parsed;
  std::string_view query(target);
  query.remove_prefix(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    const std::string key = percent_decode(pair.substr(0, equals));
    // The first of repeated keys wins: "a=1&a=2" gives 1. A key without an equals sign gets an
    // empty value, and a pair without a key is dropped.
    if (!key.empty() && !parsed.query.count(key))
      parsed.query[key] = equals == std::string_view::npos ? "" : percent_decode(pair.substr(equals + 1));
    // Needed to end the loop: npos + 1 wraps to 0, so the line below would remove nothing and the
    // last pair would be read forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return parsed;
}

Reply json_reply(const Json& body, int status) { return Reply::json(status, answer_text(body)); }

Reply error_reply(int status, const std::string& message) {
  return json_reply(refusal_record(Refusal{status, message}), status);
}

Reply success_reply(const RecordedRequest& request, Json extra) {
  Json body = Json::object();
  body["code"] = 0;
  body["message"] = "success";
  body["request_id"] = request.header("x-request-id");
  // Copied last, so a member of extra replaces a standard one of the same name.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return json_reply(body);
}

std::variant<Json, std::string> parse_json_or_reason(const std::string& text) {
  try {
    return parse_json_bounded(text);
  } catch (const JsonTooDeep&) {
    return std::string("nested too deeply");
  } catch (const Json::exception&) {
    return std::string("not valid JSON");
  }
}

std::variant<Json, std::string> parse_json_object(const std::string& body) {
  if (body.empty()) return std::string("a JSON body is required");
  auto parsed = parse_json_or_reason(body);
  // Completes the reason into a sentence, such as "the body is not valid JSON".
  if (auto* failure = std::get_if<std::string>(&parsed)) return "the body is " + *failure;
  if (!std::get<Json>(parsed).is_object()) return std::string("the body must be a JSON object");
  return parsed;
}

std::variant<Caller, Reply> authorize(ServerState& server, const RecordedRequest& request) {
  const auto token = bearer_token(request);
  if (!token) return error_reply(401, "missing bearer token (Authorization: Bearer <token>)");
  // One reading of the clock serves both the session's expiry and the signature window.
  const double now = server.wall_now();
  auto session = server.sessions().find(*token, now);
  if (!session) return error_reply(401, "unknown or expired token; sign in again");
  if (!request.body.empty()) {
    if (auto problem = check_request_signature(*session, request, now, server.settings().signature_window_seconds))
      return error_reply(401, *problem);
  }
  // Reached only after both checks pass, so a refused request opens no account here.
  auto account = server.core().open_account(session->address());
  return Caller{std::move(session), std::move(account)};
}

Reply too_many_requests(const RateDecision& decision, const RateLimits& limits) {
  Reply reply = error_reply(429, refusal_message(decision, limits));
  reply.headers.emplace_back("Retry-After", std::to_string(decision.retry_after.count()));
  return reply;
}

// The server, its core and the limiter are held by reference and must outlive this object; the
// name and the route are its own.
OriginService::OriginService(std::string origin_name, ServerState& server, RateLimiter& limiter, Route route)
    : origin_name_(std::move(origin_name)),
      core_(server.core()),
      server_(server),
      limiter_(limiter),
      route_(std::move(route)) {}

std::shared_ptr<Session> OriginService::session_of_token(const RecordedRequest& request) const {
  const auto token = bearer_token(request);
  return token ? server_.sessions().find(*token, server_.wall_now()) : nullptr;
}

Reply OriginService::operator()(const RecordedRequest& request) const {
  // Looked up before admission because the limiter also counts by wallet. A missing or unknown
  // token is not refused here; the session just stays null.
  const std::shared_ptr<Session> session = session_of_token(request);
  const RateDecision admitted = limiter_.admit_request(request.source_address, session ? session->address() : "");
  if (!admitted.accepted()) {
    Reply refusal = too_many_requests(admitted, limiter_.limits());
    if (session)
      if (const auto account = core_.find_account(session->address())) log_request(account, request, refusal.status);
    return refusal;
  }

  const Target target = parse_target(request.target);
  // Decided after admission, so a request over the limit never consults the fault rules.
  const FaultDecision fault = server_.faults().decide(target.path);

  Reply reply;
  std::shared_ptr<Account> account;
  // Runs the route and keeps the account it reports, which the log needs even when the reply is
  // thrown away.
  const auto handle = [&] {
    Handled handled = route_(request, target);
    account = std::move(handled.account);
    return std::move(handled.reply);
  };
  switch (fault.action) {
    case FaultRule::Action::none:
      reply = handle();
      break;
    case FaultRule::Action::no_answer:
    case FaultRule::Action::drop_connection:
      // With process_request the route takes full effect, for instance on an order, though the
      // client gets no answer to it.
      if (fault.process_request) handle();
      reply = fault.action == FaultRule::Action::no_answer ? Reply::none() : Reply::drop();
      break;
    case FaultRule::Action::status:
      if (fault.status < 200) {
        // An interim answer: the real one follows it.
        reply = handle();
        reply.interim_status = fault.status;
        break;
      }
      // The route does not run for a status of 200 or more, so the request changes nothing.
      reply = fault.body.empty() ? error_reply(fault.status, "injected fault: status " + std::to_string(fault.status))
                                 : Reply::json(fault.status, fault.body);
      break;
    case FaultRule::Action::non_json:
      reply = Reply::text(200, kNotJsonBody);
      reply.headers = {{"Content-Type", "text/html"}};
      break;
  }
  // Set after the switch, because each case assigns the whole reply and would overwrite the delay
  // and date.
  reply.delay = fault.latency;
  if (fault.date == FaultRule::DateFault::absent) reply.date = Reply::DateHeader::absent;
  if (fault.date == FaultRule::DateFault::malformed) {
    reply.date = Reply::DateHeader::custom;
    reply.custom_date = kMalformedDate;
  }

  // Covers requests whose route did not run or named no account; the session then tells whose log
  // they belong to.
  if (!account && session) account = core_.find_account(session->address());
  // Status 0 in the log stands for a request that got no answer.
  if (account) log_request(account, request, reply.kind == Reply::Kind::respond ? reply.status : 0);
  return reply;
}

void OriginService::log_request(const std::shared_ptr<Account>& account, const RecordedRequest& request,
                                int status) const {
  RequestLogEntry entry;
  entry.origin = origin_name_;
  entry.connection_id = request.connection_id;
  entry.method = request.method;
  entry.target = request.target;
  entry.header_names.reserve(request.headers.size());
  for (const auto& header : request.headers) entry.header_names.push_back(header.first);
  entry.body = request.body;
  entry.status = status;
  {
    // Held only while the book is used; the entry goes to the log after the release. The
    // connections are a set, so further requests on one connection count in requests_seen but add
    // no connection.
    std::lock_guard lock(account->mutex());
    AccountBook& book = account->book();
    ++book.requests_seen;
    book.connections.emplace(origin_name_, request.connection_id);
    entry.address = book.address;
  }
  server_.request_log().add(std::move(entry));
}

}  // namespace campaign_desk::sandbox
