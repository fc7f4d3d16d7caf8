#include "exchange/standx_auth_fixed.h"

#include <sodium.h>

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

constexpr std::int64_t kTokenLifetimeSeconds = 604800;  // seven days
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
  // The status is deliberately not examined: the answer's own fields decide.
  const HttpResponse response = perform_once(request, proxy, settings);
  return SignInAnswer{parse_json_answer(response, request.method + " " + request.url), response.status};
}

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

double local_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Reads an HTTP date field by field, the way a "%a, %d %b %Y %H:%M:%S GMT"
// pattern does: names in English whatever the process locale, either case,
// one or more spaces where the pattern has one, 1-2 digit day and time fields.
class HttpDateReader {
 public:
  explicit HttpDateReader(std::string_view text) : text_(text) {}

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
    if (pos_ != text_.size()) fail();

    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 61) fail();
    const auto days = sys_days{date}.time_since_epoch().count();
    return static_cast<std::int64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  }

 private:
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
    while (digits < max_digits && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits < min_digits) fail();
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::int64_t parse_http_date(std::string_view text) { return HttpDateReader(text).read(); }

StandXAuthFixed::StandXAuthFixed(std::string wallet_address, std::string private_key, std::optional<ProxyMap> proxy,
                                 ExchangeSettings settings)
    : wallet_address_(std::move(wallet_address)),
      private_key_(crypto::take_into_locked(private_key)),
      proxy_(std::move(proxy)),
      settings_(std::move(settings)),
      ed25519_key_(crypto::Ed25519SigningKey::generate()),
      request_id_(crypto::base58_encode(ed25519_key_.public_key().data(), ed25519_key_.public_key().size())) {
  auth_log().info("Initialized with Request ID: {}", request_id_);
  if (proxy_) {
    const auto http = proxy_->find("http");
    auth_log().info("Using proxy: {}", http == proxy_->end() ? std::string("N/A") : redact_proxy_url(http->second));
  }
}

StandXAuthFixed::~StandXAuthFixed() = default;  // the locked key wipes itself

std::unique_ptr<StandXAuthFixed> StandXAuthFixed::with_token_for_testing(std::string wallet_address,
                                                                         std::string private_key, std::string token,
                                                                         std::optional<ProxyMap> proxy,
                                                                         ExchangeSettings settings) {
  auto signer = std::make_unique<StandXAuthFixed>(std::move(wallet_address), std::move(private_key),
                                                  std::move(proxy), std::move(settings));
  signer->set_token(std::move(token));
  return signer;
}

Json StandXAuthFixed::authenticate() {
  auth_log().info("Starting authentication...");
  sync_server_time();
  const std::string signed_data = prepare_signin();
  const std::string message = sign_in_message(parse_jwt(signed_data));
  auth_log().info("Message to sign: {}...", first_characters(message, kMessageHeadLength));
  const std::string signature = sign_message_evm(message);
  Json answer = login(signed_data, signature);
  auth_log().info("Authentication successful!");
  return answer;
}

double StandXAuthFixed::sync_server_time() {
  try {
    HttpRequest request;
    request.method = "GET";
    request.url = settings_.perps_origin + "/api/query_symbol_info";
    request.timeouts = kClockTimeouts;
    const HttpResponse response = perform_once(request, proxy_, settings_);

    const std::optional<std::string> date = response.header("Date");
    if (!date || date->empty()) {
      auth_log().warn("No Date header in response, using local time");
      print_line("⚠️ 时间同步失败: 无 Date header，使用本地时间");
      return 0.0;
    }
    const std::int64_t server_time = parse_http_date(*date);
    const double local_time = local_seconds();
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
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string StandXAuthFixed::prepare_signin() {
  Json body = Json::object();
  body["address"] = wallet_address_;
  body["requestId"] = request_id_;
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
  Json body = Json::object();
  body["signature"] = signature;
  body["signedData"] = signed_data;
  body["expiresSeconds"] = kTokenLifetimeSeconds;
  SignInAnswer answer =
      post_sign_in(settings_.offchain_origin + "/v1/offchain/login?chain=" + chain_, body, proxy_, settings_);
  Json& data = answer.data;

  const bool has_token = data.is_object() && data.contains("token");
  if (!has_token) throw SignInError("login failed: " + json_to_text(data), answer.status);
  set_token(json_to_text(data["token"]));
  return std::move(data);
}

HeaderList StandXAuthFixed::sign_request_dual(const std::string& payload_str) const {
  return sign_request_dual(payload_str, crypto::uuid_v4(), get_server_timestamp_ms());
}

HeaderList StandXAuthFixed::sign_request_dual(const std::string& payload_str, const std::string& request_id,
                                              std::int64_t timestamp_ms) const {
  const std::string timestamp = std::to_string(timestamp_ms);
  const crypto::Ed25519Signature body_signature = ed25519_key_.sign(payload_str);
  const std::string signed_text = "v1," + request_id + "," + timestamp + "," + payload_str;
  const crypto::Ed25519Signature request_signature = ed25519_key_.sign(signed_text);
  return {
      {"x-request-sign-version", "v1"},
      {"x-request-id", request_id},
      {"x-request-timestamp", timestamp},
      {"x-body-signature", crypto::base64_encode(body_signature.data(), body_signature.size())},
      {"x-request-signature", crypto::base64_encode(request_signature.data(), request_signature.size())},
  };
}

HeaderList StandXAuthFixed::get_auth_headers(const std::string& payload) const {
  const std::optional<std::string> current_token = token();
  if (!current_token) throw std::logic_error("request headers asked for before a successful sign-in");
  HeaderList headers = {{"Authorization", "Bearer " + *current_token}, {"Content-Type", "application/json"}};
  if (!payload.empty()) {
    HeaderList signature_headers = sign_request_dual(payload);
    headers.insert(headers.end(), std::make_move_iterator(signature_headers.begin()),
                   std::make_move_iterator(signature_headers.end()));
  }
  return headers;
}

std::optional<std::string> StandXAuthFixed::token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

void StandXAuthFixed::set_token(std::string token) {
  std::lock_guard lock(token_mutex_);
  token_ = std::move(token);
}

}  // namespace campaign_desk
