/*
 * Signs a wallet in at the exchange, keeps the resulting credentials and makes the headers that
 * authorise requests with them. A sign-in fetches signed data, reads the message out of that JWT,
 * signs it with the wallet key and trades both for a token. Token, Ed25519 key, request id and
 * times are replaced as one immutable object in credentials_, so a reader that loads it once sees
 * a single sign-in. A renewal repeats the sign-in with a new key and is shared through flight_,
 * while renewal_ holds the backoff after failures; renewal_mutex_ guards both.
 */
#include "exchange/standx_auth_fixed.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "exchange/crypto/base58.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/crypto/uuid.h"
#include "exchange/request_errors.h"
#include "exchange/rest_answers.h"

namespace campaign_desk {
namespace {

constexpr HttpTimeouts kSignInTimeouts{std::chrono::seconds(30), std::chrono::seconds(30)};
constexpr HttpTimeouts kClockTimeouts{std::chrono::seconds(15), std::chrono::seconds(15)};
constexpr std::size_t kMessageHeadLength = 50;

spdlog::logger& auth_log() {
  static const std::shared_ptr<spdlog::logger> logger = diag::logger(diag::kAuthLogger);
  return *logger;
}

// The first `count` characters of UTF-8 text (whole code points, never a
// byte sequence cut in half).
std::string first_characters(const std::string& text, std::size_t count) {
  // Each step takes one lead byte and then its continuation bytes, which have the form 10xxxxxx
  // and so give 0x80 under the mask 0xc0. For "éa" and a count of 1 the result is the two bytes of
  // "é".
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

struct SignInAnswer {
  Json data;
  int status = 0;
};

SignInAnswer post_sign_in(const std::string& url, const Json& body, const std::optional<ProxyMap>& proxy,
                          const ExchangeSettings& settings) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_spaced(body);
  request.timeouts = kSignInTimeouts;
  // Before the reads of running accounts: a session that cannot sign in
  // cannot take its risk off either.
  request.priority = RequestPriority::quote;
  // The status is deliberately not examined: the answer's own fields decide.
  HttpResponse response = perform_once(request, proxy, settings);
  SignInAnswer answer{parse_json_answer(response, request.method + " " + request.url), response.status};
  wipe(response.body);  // the login answer's text holds the token
  return answer;
}

// The text the wallet has to sign. An absent message counts as empty; a message of another type,
// or a payload that is not an object, is an error.
std::string sign_in_message(const Json& payload) {
  if (!payload.is_object()) throw SignInError("JWT payload is not a JSON object");
  const auto message = payload.find("message");
  if (message == payload.end()) return "";
  if (!message->is_string()) throw SignInError("JWT payload message is not text");
  return message->get<std::string>();
}

std::string utc_text(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// The five signature headers of a body signed with `key`.
HeaderList signature_headers(const crypto::Ed25519SigningKey& key, const std::string& payload_str,
                             const std::string& request_id, std::int64_t timestamp_ms) {
  const std::string timestamp = std::to_string(timestamp_ms);
  const crypto::Ed25519Signature body_signature = key.sign(payload_str);
  // The first signature covers the body alone, this one binds version, request id, time and body
  // together. Id "a", time 1700000000000 and body {"x":1} give the signed text
  // v1,a,1700000000000,{"x":1}.
  const std::string signed_text = "v1," + request_id + "," + timestamp + "," + payload_str;
  const crypto::Ed25519Signature request_signature = key.sign(signed_text);
  return {
      {"x-request-sign-version", "v1"},
      {"x-request-id", request_id},
      {"x-request-timestamp", timestamp},
      {"x-body-signature", crypto::base64_encode(body_signature.data(), body_signature.size())},
      {"x-request-signature", crypto::base64_encode(request_signature.data(), request_signature.size())},
  };
}

// The `exp` claim (seconds since the epoch) of a token that is a JWT;
// nothing for any other token.
std::optional<double> jwt_expiry(const std::string& token) {
  // parse_jwt accepts a single dot as well, so the three-part form is checked here before a token
  // is taken for a JWT.
  if (std::count(token.begin(), token.end(), '.') != 2) return std::nullopt;
  try {
    const Json payload = StandXAuthFixed::parse_jwt(token);
    const auto exp = payload.find("exp");
    if (exp == payload.end() || !exp->is_number()) return std::nullopt;
    return exp->get<double>();
  } catch (const std::exception&) {
    // An unreadable token is no error: lapse_time then counts on the full requested lifetime.
    return std::nullopt;
  }
}

// Reads an HTTP date field by field, the way a "%a, %d %b %Y %H:%M:%S GMT"
// pattern does: names in English whatever the process locale, either case,
// one or more spaces where the pattern has one, 1-2 digit day and time fields.
class HttpDateReader {
 public:
  explicit HttpDateReader(std::string_view text) : text_(text) {}

  // Consumes the text from left to right through pos_, each helper moving past what it matched or
  // throwing invalid_argument. "Fri, 02 Jan 1970 03:04:05 GMT" gives 1 * 86400 + 3 * 3600 + 4 * 60
  // + 5 = 97445.
  std::int64_t read() {
    expect_name(kDays);
    expect(',');
    expect_spaces();
    const int day = number(1, 2);
    expect_spaces();
    const int month = expect_name(kMonths) + 1;
    expect_spaces();
    const int year = number(4, 4);
    expect_spaces();
    const int hour = number(1, 2);
    expect(':');
    const int minute = number(1, 2);
    expect(':');
    const int second = number(1, 2);
    expect_spaces();
    expect_name(kGmt);
    // Anything after GMT, even a space, makes the text unreadable.
    if (pos_ != text_.size()) fail();

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    // The digit counts alone would let 31 Feb or 25:00 through. Seconds may run to 61, so a leap
    // second passes: 23:59:60 comes out as midnight of the next day.
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 61) fail();
    const auto days = sys_days{date}.time_since_epoch().count();
    return static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  }

 private:
  // Lower-case forms of exactly three letters, because expect_name compares three characters at a
  // time. It returns the index, so the months must stay in calendar order.
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  static constexpr std::array<std::string_view, 1> kGmt = {"gmt"};

  [[noreturn]] void fail() const {
    throw std::invalid_argument(
        fmt::format("time data '{}' does not match format '%a, %d %b %Y %H:%M:%S GMT'", text_));
  }

  void expect(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) fail();
    ++pos_;
  }

  void expect_spaces() {
    if (pos_ >= text_.size() || text_[pos_] != ' ') fail();
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  template <std::size_t N>
  int expect_name(const std::array<std::string_view, N>& names) {
    if (pos_ + 3 > text_.size()) fail();
    const std::string_view word = text_.substr(pos_, 3);
    for (std::size_t i = 0; i < N; ++i) {
      if (iequals(names[i], word)) {
        pos_ += 3;
        return static_cast<int>(i);
      }
    }
    fail();
  }

  int number(std::size_t min_digits, std::size_t max_digits) {
    int value = 0;
    std::size_t digits = 0;
    // Stops at max_digits and leaves further digits to the next step: a day of "123" reads 12 and
    // then fails on the "3" where a space is due. The callers' limit of four digits also keeps
    // `value` far from overflow.
    while (digits < max_digits && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits < min_digits) fail();
    return value;
  }

  // A view only: the caller's text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::int64_t parse_http_date(std::string_view text) { return HttpDateReader(text).read(); }

StandXAuthFixed::StandXAuthFixed(std::string wallet_address, std::string private_key, std::optional<ProxyMap> proxy,
                                 ExchangeSettings settings, std::shared_ptr<Clock> clock)
    : wallet_address_(std::move(wallet_address)),
      private_key_(crypto::take_into_locked(private_key)),
      proxy_(std::move(proxy)),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      first_key_(make_key()) {
  auth_log().info("Initialized with Request ID: {}", first_key_.request_id);
  if (proxy_) {
    const auto http = proxy_->find("http");
    auth_log().info("Using proxy: {}", http == proxy_->end() ? std::string("N/A") : redact_proxy_url(http->second));
  }
}

StandXAuthFixed::~StandXAuthFixed() = default;  // the locked key wipes itself

// Installs a token given from outside, paired with the first key and granted the full lifetime
// from now. Unlike login_for, it does not look at an exp claim.
void StandXAuthFixed::hold_token(std::string token) {
  const auto now = wall_time_point(*clock_);
  credentials_.store(std::make_shared<const Credentials>(Credentials{crypto::take_into_locked(token), first_key_.key,
                                                                     first_key_.request_id, now,
                                                                     now + std::chrono::seconds(kTokenLifetimeSeconds)}));
}

StandXAuthFixed::PendingKey StandXAuthFixed::make_key() {
  auto key = std::make_shared<const crypto::Ed25519SigningKey>(crypto::Ed25519SigningKey::generate());
  // The request id is the public key in base58, so an id belongs to exactly one key and the two
  // must travel together.
  std::string request_id = crypto::base58_encode(key->public_key().data(), key->public_key().size());
  return PendingKey{std::move(key), std::move(request_id)};
}

StandXAuthFixed::PendingKey StandXAuthFixed::current_pending_key() const {
  const CredentialsPtr current = credentials();
  return current ? PendingKey{current->key, current->request_id} : first_key_;
}

std::shared_ptr<const crypto::Ed25519SigningKey> StandXAuthFixed::current_key() const {
  return current_pending_key().key;
}

std::string StandXAuthFixed::request_id() const { return current_pending_key().request_id; }

Json StandXAuthFixed::authenticate() {
  auth_log().info("Starting authentication...");
  // Goes first because login_for uses the measured offset to read the token's expiry. A failed
  // measurement does not stop the sign-in.
  sync_server_time();
  const std::string signed_data = prepare_signin_for(first_key_.request_id);
  const std::string message = sign_in_message(parse_jwt(signed_data));
  auth_log().info("Message to sign: {}...", first_characters(message, kMessageHeadLength));
  const std::string signature = sign_message_evm(message);
  auto [credentials, answer] = login_for(first_key_, signed_data, signature);
  credentials_.store(std::move(credentials));
  auth_log().info("Authentication successful!");
  // A structured binding is not moved on return by itself; without the move the answer, token
  // included, would be copied.
  return std::move(answer);
}

// Runs the sign-in with a key of its own and only returns the result; run_renewal stores it, and
// requests keep using the old credentials until then. The clock offset is not measured again here,
// so the last one stands.
CredentialsPtr StandXAuthFixed::sign_in_again() {
  const PendingKey key = make_key();
  auth_log().info("Renewing sign-in with Request ID: {}", key.request_id);
  const std::string signed_data = prepare_signin_for(key.request_id);
  const std::string signature = sign_message_evm(sign_in_message(parse_jwt(signed_data)));
  auto [credentials, answer] = login_for(key, signed_data, signature);
  if (auto token = answer.find("token"); token != answer.end() && token->is_string())
    wipe(token->get_ref<std::string&>());  // the credentials hold it; this copy goes now
  auth_log().info("Sign-in renewed");
  return credentials;
}

// Joins the renewal under way or runs one on the calling thread, in which case the returned future
// is already settled. It does not look at retry_at, so it also works during a backoff.
std::shared_future<CredentialsPtr> StandXAuthFixed::renew() {
  std::promise<CredentialsPtr> promise;
  std::shared_future<CredentialsPtr> flight;
  {
    std::lock_guard lock(renewal_mutex_);
    if (flight_.valid()) return flight_;
    flight_ = promise.get_future().share();
    flight = flight_;
  }
  run_renewal(promise);
  return flight;
}

// Takes the credentials that a request sent when it met a 401. Comparing the pointers tells
// whether those are still current: when two requests fail with the same ones, the first renews,
// and the second waits on the same flight or, arriving later, gets the new credentials directly. A
// null result means there is nothing newer to send with.
CredentialsPtr StandXAuthFixed::renew_after_refusal(const CredentialsPtr& refused) {
  std::promise<CredentialsPtr> promise;
  std::shared_future<CredentialsPtr> flight;
  bool owner = false;
  {
    std::lock_guard lock(renewal_mutex_);
    CredentialsPtr current = credentials_.load();
    if (current != refused) return current;  // replaced since the request took its copy
    if (flight_.valid()) {
      flight = flight_;
    } else if (renewal_.failing() && clock_->monotonic() < renewal_.retry_at) {
      return nullptr;  // backing off: the scheduled retry comes later
    } else {
      flight_ = promise.get_future().share();
      flight = flight_;
      owner = true;
    }
  }
  // The lock is released by now; holding it through the renewal or the wait would block
  // run_renewal, which needs it to finish.
  if (owner) run_renewal(promise);
  try {
    return flight.get();
  } catch (const std::exception&) {
    return nullptr;
  }
}

void StandXAuthFixed::end_backoff() {
  std::lock_guard lock(renewal_mutex_);
  // The count of failures stays, so if the next attempt fails too, its delay is worked out from
  // the higher count and does not start over.
  if (renewal_.failing()) renewal_.retry_at = clock_->monotonic();
}

// The caller must have put the promise's future into flight_ first. The state changes and the end
// of the flight come before the waiters are released, so a waiter that wakes finds the outcome
// already recorded.
void StandXAuthFixed::run_renewal(std::promise<CredentialsPtr>& promise) {
  RenewalOutcome outcome;
  try {
    outcome.credentials = sign_in_again();
  } catch (const std::exception& error) {
    outcome.error = error.what();
  } catch (...) {  // the flight must end whatever was thrown, or no renewal could start again
    outcome.error = "unknown error";
  }
  {
    std::lock_guard lock(renewal_mutex_);
    if (outcome.credentials) {
      // Swapped before the flight ends, so whoever comes after it sees them.
      credentials_.store(outcome.credentials);
      // Every field but the counter goes back to its default, which clears the failure count and
      // the last error.
      renewal_ = RenewalState{.renewals = renewal_.renewals + 1};
    } else {
      // Counted before the delay is asked for, so the first failure calls backoff_after(1).
      ++renewal_.failures;
      renewal_.last_error = outcome.error;
      outcome.retry_in = settings_.renewal.backoff_after(renewal_.failures);
      renewal_.retry_at = clock_->monotonic() + outcome.retry_in;
    }
    // Cleared under the same lock that recorded the outcome: a refused request that finds no
    // flight sees either the new credentials or the failure with its retry time. Those already
    // waiting hold their own copies of the future.
    flight_ = {};
  }
  if (outcome.credentials) {
    promise.set_value(outcome.credentials);
  } else {
    promise.set_exception(std::make_exception_ptr(std::runtime_error(outcome.error)));
  }
  // Called without renewal_mutex_, so a listener may ask for renewal_state() or renewal_due().
  notify(outcome);
}

// The mutex stays held through the calls, which makes remove_renewal_listener wait for a callback
// in progress. A listener must therefore not add or remove listeners itself, as its thread would
// lock the same mutex twice.
void StandXAuthFixed::notify(const RenewalOutcome& outcome) {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, listener] : listeners_) {
    try {
      listener(outcome);
    } catch (const std::exception& error) {
      auth_log().error("renewal listener failed: {}", error.what());
    }
  }
}

std::uint64_t StandXAuthFixed::add_renewal_listener(RenewalListener listener) {
  std::lock_guard lock(listeners_mutex_);
  const std::uint64_t id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void StandXAuthFixed::remove_renewal_listener(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

RenewalState StandXAuthFixed::renewal_state() const {
  std::lock_guard lock(renewal_mutex_);
  return renewal_;
}

std::optional<std::chrono::system_clock::time_point> StandXAuthFixed::renewal_due() const {
  const CredentialsPtr current = credentials();
  if (!current) return std::nullopt;
  {
    std::lock_guard lock(renewal_mutex_);
    if (renewal_.failing()) {
      // retry_at is on the monotonic clock and the result on the wall clock, so the remaining wait
      // is carried over: retry_at at 100 s and a monotonic reading of 70 s give 30 s from now. A
      // wait already over gives a time in the past.
      const auto wait = renewal_.retry_at - clock_->monotonic();
      return wall_time_point(*clock_) + std::chrono::duration_cast<std::chrono::system_clock::duration>(wait);
    }
  }
  // A share of the token's actual lifetime: with 1000 s and a share of 0.8, for example, the
  // renewal falls due 800 s after the sign-in.
  const auto lifetime = current->lapses_at - current->signed_in_at;
  return current->signed_in_at + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     lifetime * settings_.renewal.renew_at_share);
}

std::chrono::system_clock::time_point StandXAuthFixed::lapse_time(
    const std::string& token, std::chrono::system_clock::time_point signed_in_at) const {
  auto lapses_at = signed_in_at + std::chrono::seconds(kTokenLifetimeSeconds);
  if (const auto exp = jwt_expiry(token)) {
    // The exchange's clock wrote `exp`; the measured offset turns it into ours.
    const double local_exp = *exp - server_time_offset_.load();
    const auto told = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(local_exp)));
    // The earlier of the two ends counts, but never one before the sign-in, so the lifetime cannot
    // be negative. With an offset of 5 s (exchange ahead), an exp of 1700000105 means 1700000100
    // on the local clock.
    lapses_at = std::max(signed_in_at, std::min(lapses_at, told));
  }
  return lapses_at;
}

// Measures the exchange's clock against the local one from the Date header of an ordinary answer,
// whatever its status. A failure is reported and returned as 0.0 instead of thrown, and the offset
// stored earlier stays as it was.
double StandXAuthFixed::sync_server_time() {
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = settings_.perps_origin + "/api/query_symbol_info";
    request.timeouts = kClockTimeouts;
    request.priority = RequestPriority::quote;  // a step of the sign-in
    const HttpResponse response = perform_once(request, proxy_, settings_);

    const std::optional<std::string> date = response.header("Date");
    if (!date || date->empty()) {
      auth_log().warn("No Date header in response, using local time");
      print_line("⚠️ 时间同步失败: 无 Date header，使用本地时间");
      return 0.0;
    }
    const std::int64_t server_time = parse_http_date(*date);
    const double local_time = clock_->wall_time();
    // Positive when the exchange is ahead: 1700000010 against a local 1700000007.5 gives 2.5. The
    // header has whole seconds, so finer digits mean little.
    const double offset = static_cast<double>(server_time) - local_time;
    server_time_offset_.store(offset);

    auth_log().info("Time sync: server_offset={:.3f}s", offset);
    auth_log().info("  Server time: {}", utc_text(server_time));
    auth_log().info("  Local time:  {}", utc_text(static_cast<std::int64_t>(std::floor(local_time))));
    print_line(fmt::format("⏰ 时间同步: server_offset={:.3f}s", offset));
    return offset;
  } catch (const std::exception& e) {
    auth_log().warn("Failed to sync server time: {}, using local time", e.what());
    print_line(fmt::format("⚠️ 时间同步异常: {}，使用本地时间", e.what()));
    return 0.0;
  }
}

std::int64_t StandXAuthFixed::get_server_timestamp_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(wall_time_point(*clock_).time_since_epoch()).count();
}

std::string StandXAuthFixed::prepare_signin() { return prepare_signin_for(request_id()); }

// The id sent here must be that of the key later passed to login_for, which stores the two
// together; both sign-in paths take them from one PendingKey.
std::string StandXAuthFixed::prepare_signin_for(const std::string& request_id) {
  Json body = Json::object();
  body["address"] = wallet_address_;
  body["requestId"] = request_id;
  const SignInAnswer answer =
      post_sign_in(settings_.offchain_origin + "/v1/offchain/prepare-signin?chain=" + chain_, body, proxy_, settings_);
  const Json& data = answer.data;

  const bool success = data.is_object() && data.contains("success") && is_truthy(data["success"]);
  if (!success) throw SignInError("prepare-signin failed: " + json_to_text(data), answer.status);
  const auto signed_data = data.find("signedData");
  if (signed_data == data.end()) throw SignInError("prepare-signin answer has no signedData", answer.status);
  if (!signed_data->is_string()) throw SignInError("prepare-signin answer's signedData is not text", answer.status);
  return signed_data->get<std::string>();
}

// Decodes the middle part and does not read the others: "aaa.bbb.ccc" and "aaa.bbb" both give
// "bbb". JWTs leave out the base64 padding, so it is put back first: six characters get two "=" to
// reach eight.
Json StandXAuthFixed::parse_jwt(const std::string& token) {
  const std::size_t first_dot = token.find('.');
  if (first_dot == std::string::npos) throw SignInError("Invalid JWT format");
  const std::size_t second_dot = token.find('.', first_dot + 1);
  std::string payload = token.substr(first_dot + 1, second_dot == std::string::npos ? std::string::npos
                                                                                      : second_dot - first_dot - 1);
  while (payload.size() % 4 != 0) payload += '=';

  crypto::Bytes decoded;
  try {
    decoded = crypto::base64url_decode(payload);
  } catch (const std::invalid_argument&) {
    throw SignInError("JWT payload is not valid base64url");
  }
  try {
    return parse_json_bounded(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
  } catch (const Json::parse_error& e) {
    throw SignInError(std::string("JWT payload is not JSON: ") + e.what());
  } catch (const JsonTooDeep& e) {
    throw SignInError(std::string("JWT payload is not JSON: ") + e.what());
  } catch (const Json::exception&) {  // valid JSON text with a number beyond a double (1e400)
    throw SignInError("JWT payload is not JSON: a number out of range");
  }
}

std::string StandXAuthFixed::sign_message_evm(const std::string& message) const {
  // Read in place: no clear copy of the key outside locked memory.
  const crypto::EvmSignature signature = crypto::sign_personal_message(private_key_.view(), message);
  return "0x" + crypto::hex_encode(signature.data(), signature.size());
}

Json StandXAuthFixed::login(const std::string& signed_data, const std::string& signature) {
  // Key and request id from one copy of the credentials, so a renewal between
  // two reads cannot pair one sign-in's key with another's id.
  auto [credentials, answer] = login_for(current_pending_key(), signed_data, signature);
  // Only the credentials change here: the renewal state stays as it is and no listener is told.
  credentials_.store(std::move(credentials));
  return std::move(answer);
}

std::pair<CredentialsPtr, Json> StandXAuthFixed::login_for(const PendingKey& key, const std::string& signed_data,
                                                           const std::string& signature) {
  // Taken before the request goes out, so the time spent waiting for the answer counts against the
  // token and the computed lapse errs on the early side.
  const auto signed_in_at = wall_time_point(*clock_);
  Json body = Json::object();
  body["signature"] = signature;
  body["signedData"] = signed_data;
  body["expiresSeconds"] = kTokenLifetimeSeconds;
  SignInAnswer answer =
      post_sign_in(settings_.offchain_origin + "/v1/offchain/login?chain=" + chain_, body, proxy_, settings_);
  Json& data = answer.data;

  const bool has_token = data.is_object() && data.contains("token");
  if (!has_token) throw SignInError("login failed: " + json_to_text(data), answer.status);
  std::string token = json_to_text(data["token"]);
  const auto lapses_at = lapse_time(token, signed_in_at);
  auto credentials = std::make_shared<const Credentials>(
      Credentials{crypto::take_into_locked(token), key.key, key.request_id, signed_in_at, lapses_at});
  // `data` still holds the token: sign_in_again wipes that copy, while authenticate and login hand
  // it on to their caller.
  return {std::move(credentials), std::move(data)};
}

HeaderList StandXAuthFixed::sign_request_dual(const std::string& payload_str) const {
  return sign_request_dual(payload_str, crypto::uuid_v4(), get_server_timestamp_ms());
}

// With id and time given the headers are repeatable for one key, since Ed25519 signatures are
// deterministic. Before the first sign-in the key is the one made in the constructor.
HeaderList StandXAuthFixed::sign_request_dual(const std::string& payload_str, const std::string& request_id,
                                              std::int64_t timestamp_ms) const {
  return signature_headers(*current_key(), payload_str, request_id, timestamp_ms);
}

HeaderList StandXAuthFixed::get_auth_headers(const std::string& payload) const {
  const CredentialsPtr current = credentials();
  if (!current) throw std::logic_error("request headers asked for before a successful sign-in");
  return get_auth_headers(*current, payload);
}

// Works from the caller's credentials, so token and signing key come from one sign-in even if a
// renewal replaces credentials_ meanwhile. An empty payload gets no signature headers.
HeaderList StandXAuthFixed::get_auth_headers(const Credentials& credentials, const std::string& payload) const {
  // Built in place: one copy of the token, in the list that wipes it.
  constexpr std::string_view kBearer = "Bearer ";
  HeaderList headers;
  headers.reserve(payload.empty() ? 2 : 7);
  std::string authorization;
  // Reserved in full so that append does not reallocate and leave token bytes behind in a freed
  // buffer.
  authorization.reserve(kBearer.size() + credentials.token.size());
  authorization.append(kBearer).append(credentials.token.view());
  headers.emplace_back("Authorization", std::move(authorization));
  headers.emplace_back("Content-Type", "application/json");
  if (!payload.empty()) {
    HeaderList signed_headers =
        signature_headers(*credentials.key, payload, crypto::uuid_v4(), get_server_timestamp_ms());
    headers.insert(headers.end(), std::make_move_iterator(signed_headers.begin()),
                   std::make_move_iterator(signed_headers.end()));
  }
  return headers;
}

std::optional<WipedString> StandXAuthFixed::token() const {
  const CredentialsPtr current = credentials();
  if (!current) return std::nullopt;
  // The copy belongs to the caller and does not follow a later renewal.
  return WipedString(std::string(current->token.view()));
}

}  // namespace campaign_desk
