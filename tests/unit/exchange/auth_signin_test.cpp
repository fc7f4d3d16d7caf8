// The sign-in flow against a scripted loopback HTTPS server: what is sent,
// how each answer is read, and what reaches the logs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "exchange/crypto/base64.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/request_errors.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/support/local_https_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_wallet.h"

namespace campaign_desk {
namespace {

using sandbox::RecordedRequest;
using sandbox::Reply;

constexpr const char* kKey = testing::kDocsWalletKey;
constexpr const char* kWallet = testing::kDocsWalletAddress;
constexpr const char* kToken = "eyJhbGciOiJFUzI1NiJ9.session-token-5d1f";
// The first 50 characters end with the word "Ethereum" and the newline comes at index 59, so the
// log line that quotes the head of this message stays a single line.
constexpr const char* kMessage = "standx.com wants you to sign in with your Ethereum account:\nNonce: 8c1e";

// answer() compares these with the whole request target, query included, so a sign-in call with
// another chain or an extra parameter gets the 404.
constexpr const char* kClockPath = "/api/query_symbol_info";
constexpr const char* kPreparePath = "/v1/offchain/prepare-signin?chain=bsc";
constexpr const char* kLoginPath = "/v1/offchain/login?chain=bsc";

// Joins a fixed header, the payload as compact JSON and a constant third part, so the result has
// the three-part shape of a JWT without a signature computed over the payload.
std::string jwt_of(const Json& payload) {
  return crypto::base64url_encode(std::string_view(R"({"alg":"ES256","typ":"JWT"})")) + "." +
         crypto::base64url_encode(dump_compact(payload)) + ".c2lnbmF0dXJl";
}

std::string prepare_answer(const std::string& signed_data) {
  return dump_compact(Json{{"success", true}, {"signedData", signed_data}});
}

// Signs the message itself with the test key and adds the "0x" prefix the login body carries.
// Comparing the result for equality relies on one key and one message giving the same signature
// bytes each time.
std::string expected_wallet_signature(const std::string& message) {
  const crypto::EvmSignature signature = crypto::sign_personal_message(kKey, message);
  return "0x" + crypto::hex_encode(signature.data(), signature.size());
}

// Keeps the captured lines of the one logger, in order. The colons on both sides match the logger
// field of "LEVEL:logger:message", so lines from other loggers don't disturb the line counts the
// tests assert.
std::vector<std::string> auth_lines(const diag::ScopedCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.lines())
    if (line.find(":standx_auth_fixed:") != std::string::npos) lines.push_back(line);
  return lines;
}

// Answers the three sign-in paths as scripted; anything else gets a 404.
class SignInTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the mutex and the replies exist before the server
  // whose handler reads them, and the signer comes last because it takes the server's settings.
  // The replies can be filled without the lock, as no request goes out until a test calls the
  // signer.
  SignInTest()
      : local_([this](const RecordedRequest& request) { return answer(request); }),
        signer_(kWallet, kKey, std::nullopt, local_.settings()) {
    signed_data_ = jwt_of(Json{{"domain", "standx.com"}, {"message", kMessage}});
    clock_ = Reply::json(200, R"({"symbol":"BTC-USD"})");
    prepare_ = Reply::json(200, prepare_answer(signed_data_));
    login_ = Reply::json(200, dump_compact(Json{{"token", kToken}, {"alias", "maker-01"}, {"address", kWallet}}));
  }

  Reply answer(const RecordedRequest& request) {
    // The setters take the same mutex, so a test can swap an answer while the server is up and the
    // handler returns a whole reply, either the old or the new one.
    std::lock_guard lock(mutex_);
    if (request.target == kClockPath) return clock_;
    if (request.target == kPreparePath) return prepare_;
    if (request.target == kLoginPath) return login_;
    return Reply::json(404, R"({"message":"not found"})");
  }

  void set_clock(Reply reply) { std::lock_guard lock(mutex_); clock_ = std::move(reply); }
  void set_prepare(Reply reply) { std::lock_guard lock(mutex_); prepare_ = std::move(reply); }
  void set_login(Reply reply) { std::lock_guard lock(mutex_); login_ = std::move(reply); }
  // Changes the stored signed data and the prepare answer together, so both describe the same
  // token. It assigns prepare_ directly because set_prepare() would lock mutex_ a second time, and
  // std::mutex is not recursive.
  void set_signed_data(const std::string& signed_data) {
    std::lock_guard lock(mutex_);
    signed_data_ = signed_data;
    prepare_ = Reply::json(200, prepare_answer(signed_data));
  }

  static Reply clock_with_date(const std::string& date) {
    Reply reply = Reply::json(200, "{}");
    reply.date = Reply::DateHeader::custom;
    reply.custom_date = date;
    return reply;
  }

  // Lists the recorded targets since the last clear_requests(), repeats included, so comparing the
  // list checks the order of the calls as well as how many there were.
  std::vector<std::string> targets() const {
    std::vector<std::string> paths;
    for (const auto& request : local_.server().requests()) paths.push_back(request.target);
    return paths;
  }

  // Returns the first match. After a second sign-in it would still give the first one's request,
  // so tests that loop over cases and read the requests clear the records before each case.
  std::optional<RecordedRequest> request_to(const std::string& target) const {
    for (const auto& request : local_.server().requests())
      if (request.target == target) return request;
    return std::nullopt;
  }

  // The wallet signature that reached the login call.
  std::string sent_signature() const {
    const auto login = request_to(kLoginPath);
    // Without a login request, or with one that has no "signature" field, the result is an empty
    // string, which a caller has to rule out before using it as a signature.
    if (!login) return "";
    return Json::parse(login->body).value("signature", "");
  }

  std::mutex mutex_;
  Reply clock_, prepare_, login_;
  std::string signed_data_;
  // Mutable so that the const helpers above can call server() on it. It has to stay below the
  // replies it serves and above the signer that connects to it.
  mutable testing::LocalHttpsServer local_;
  StandXAuthFixed signer_;
};

TEST_F(SignInTest, FullSignInSendsTheExactRequestsAndKeepsTheToken) {
  diag::ScopedCapture capture;
  ScopedPrintCapture printed;
  const Json answer = signer_.authenticate();

  EXPECT_EQ(answer, Json({{"token", kToken}, {"alias", "maker-01"}, {"address", kWallet}}));
  ASSERT_TRUE(signer_.token().has_value());
  // Wrapped in EXPECT_TRUE, a mismatch prints the expression and not the token itself; EXPECT_EQ
  // would print both values.
  EXPECT_TRUE(*signer_.token() == kToken);
  EXPECT_EQ(targets(), (std::vector<std::string>{kClockPath, kPreparePath, kLoginPath}));

  const auto clock = request_to(kClockPath);
  EXPECT_EQ(clock->method, "GET");
  EXPECT_TRUE(clock->body.empty());
  EXPECT_FALSE(clock->has_header("Content-Type"));
  EXPECT_FALSE(clock->has_header("Authorization"));

  const auto prepare = request_to(kPreparePath);
  EXPECT_EQ(prepare->method, "POST");
  EXPECT_EQ(prepare->header("Content-Type"), "application/json");
  // Compared as text, not as parsed JSON, so the key order and the space after each colon and
  // comma count. The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(prepare->body, fmt::format(R"({{"address": "{}", "requestId": "{}"}})", kWallet, signer_.request_id()));

  const auto login = request_to(kLoginPath);
  EXPECT_EQ(login->method, "POST");
  EXPECT_EQ(login->header("Content-Type"), "application/json");
  // 604800 seconds are 7 × 86400, a lifetime of seven days. The signed data goes in unescaped,
  // which works because base64url characters and dots need no escaping in JSON.
  const std::string expected_login_body =
      fmt::format(R"({{"signature": "{}", "signedData": "{}", "expiresSeconds": 604800}})",
                  expected_wallet_signature(kMessage), signed_data_);
  EXPECT_TRUE(login->body == expected_login_body);

  const std::vector<std::string> lines = auth_lines(capture);
  // Start, offset, server time, local time, message head and success make the six lines. The
  // assertion stops the test before the fixed indexes below could run past the end.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "INFO:standx_auth_fixed:Starting authentication...");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(INFO:standx_auth_fixed:Time sync: server_offset=-?\d+\.\d{3}s)")))
      << lines[1];
  const std::string utc_time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})";
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("INFO:standx_auth_fixed:  Server time: " + utc_time))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("INFO:standx_auth_fixed:  Local time:  " + utc_time))) << lines[3];
  EXPECT_EQ(lines[4], "INFO:standx_auth_fixed:Message to sign: " + std::string(kMessage).substr(0, 50) + "...");
  EXPECT_EQ(lines[5], "INFO:standx_auth_fixed:Authentication successful!");
  // regex_match must cover the whole text, so this also shows that the sign-in printed this one
  // line and nothing else.
  EXPECT_TRUE(std::regex_match(printed.text(), std::regex("⏰ 时间同步: server_offset=-?\\d+\\.\\d{3}s\n")))
      << printed.text();
}

// The offset is server time minus local time, so a date in 1994 gives a large negative value: with
// a local clock at 1700000000 it would be 784111777 - 1700000000 = -915888223 seconds.
TEST_F(SignInTest, ClockCheckMeasuresTheDateHeaderAgainstTheLocalClock) {
  set_clock(clock_with_date("Sun, 06 Nov 1994 08:49:37 GMT"));
  diag::ScopedCapture capture;
  ScopedPrintCapture printed;
  const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double offset = signer_.sync_server_time();
  const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

  // The local time used lies between the two readings. Subtracting a later time gives a smaller
  // offset, so "before" bounds it from above and "after" from below.
  EXPECT_LE(offset, 784111777.0 - before);
  EXPECT_GE(offset, 784111777.0 - after);
  EXPECT_EQ(signer_.server_time_offset(), offset);
  const std::vector<std::string> lines = auth_lines(capture);
  // The third line holds the local time, which differs from run to run, so it is counted but not
  // compared.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], fmt::format("INFO:standx_auth_fixed:Time sync: server_offset={:.3f}s", offset));
  EXPECT_EQ(lines[1], "INFO:standx_auth_fixed:  Server time: 1994-11-06 08:49:37");
  EXPECT_EQ(printed.text(), fmt::format("⏰ 时间同步: server_offset={:.3f}s\n", offset));
}

TEST_F(SignInTest, ClockCheckWithoutDateWarnsAndSignInGoesOn) {
  Reply no_date = Reply::json(200, "{}");
  no_date.date = Reply::DateHeader::absent;
  set_clock(no_date);
  diag::ScopedCapture capture;
  ScopedPrintCapture printed;

  EXPECT_EQ(signer_.sync_server_time(), 0.0);
  EXPECT_EQ(auth_lines(capture),
            std::vector<std::string>{"WARNING:standx_auth_fixed:No Date header in response, using local time"});
  EXPECT_EQ(printed.text(), "⚠️ 时间同步失败: 无 Date header，使用本地时间\n");

  // The answer without a Date header is still in force, so the clock check inside authenticate()
  // meets the same gap and must not end the sign-in.
  EXPECT_NO_THROW(signer_.authenticate());
  EXPECT_TRUE(signer_.token().has_value());
}

// A good measurement comes first, so that the failures after it have a nonzero stored offset to
// leave untouched.
TEST_F(SignInTest, MalformedDateOrFailedClockRequestWarnsKeepsTheOffsetAndSignInGoesOn) {
  set_clock(clock_with_date("Sun, 06 Nov 1994 08:49:37 GMT"));
  const double measured = signer_.sync_server_time();
  ASSERT_LT(measured, 0.0);

  set_clock(clock_with_date("1994-11-06T08:49:37Z"));
  {
    diag::ScopedCapture capture;
    ScopedPrintCapture printed;
    EXPECT_EQ(signer_.sync_server_time(), 0.0);
    const std::string error = "time data '1994-11-06T08:49:37Z' does not match format '%a, %d %b %Y %H:%M:%S GMT'";
    EXPECT_EQ(auth_lines(capture), std::vector<std::string>{"WARNING:standx_auth_fixed:Failed to sync server time: " +
                                                            error + ", using local time"});
    EXPECT_EQ(printed.text(), "⚠️ 时间同步异常: " + error + "，使用本地时间\n");
    // The failed check returns 0.0 but does not store it: the return value speaks for this call,
    // while server_time_offset() still gives the last successful measurement.
    EXPECT_EQ(signer_.server_time_offset(), measured);
  }

  set_clock(Reply::drop());
  {
    diag::ScopedCapture capture;
    ScopedPrintCapture printed;
    EXPECT_EQ(signer_.sync_server_time(), 0.0);
    const std::vector<std::string> lines = auth_lines(capture);
    ASSERT_EQ(lines.size(), 1u);
    // The rest of the line depends on how the connection error is worded, so the check stops at
    // the fixed start.
    EXPECT_EQ(lines[0].rfind("WARNING:standx_auth_fixed:Failed to sync server time: ", 0), 0u) << lines[0];
    EXPECT_EQ(printed.text().rfind("⚠️ 时间同步异常: ", 0), 0u) << printed.text();
    EXPECT_EQ(signer_.server_time_offset(), measured);
  }

  // The clock path still drops its connections here, so this sign-in runs through a failed clock
  // request and goes on to prepare and login.
  EXPECT_NO_THROW(signer_.authenticate());
  EXPECT_TRUE(signer_.token().has_value());
}

TEST_F(SignInTest, PrepareAnswersWithoutATrueSuccessStopTheSignIn) {
  // Covers a missing "success", each kind of JSON value that counts as false (false, 0, empty
  // text, null, empty array, empty object), and answers that are not objects at all. Signed data
  // beside a false value does not rescue the answer.
  const char* answers[] = {
      R"({"success":false,"message":"address not allowed"})",
      R"({"signedData":"x.y.z"})",
      R"({"success":0,"signedData":"x.y.z"})",
      R"({"success":"","signedData":"x.y.z"})",
      R"({"success":null,"signedData":"x.y.z"})",
      R"({"success":[],"signedData":"x.y.z"})",
      R"({"success":{},"signedData":"x.y.z"})",
      R"([1,"two"])",
      R"("busy")",
  };
  for (const char* body : answers) {
    SCOPED_TRACE(body);
    StandXAuthFixed signer(kWallet, kKey, std::nullopt, local_.settings());
    set_prepare(Reply::json(200, body));
    local_.server().clear_requests();
    diag::ScopedCapture capture;
    try {
      signer.authenticate();
      ADD_FAILURE() << "sign-in went on";
    } catch (const SignInError& e) {
      // The message carries the whole answer, written by json_to_text, so even an array or a bare
      // string shows up in full.
      EXPECT_EQ(std::string(e.what()), "prepare-signin failed: " + json_to_text(Json::parse(body)));
    }
    EXPECT_EQ(targets(), (std::vector<std::string>{kClockPath, kPreparePath}));
    EXPECT_FALSE(signer.token().has_value());
    EXPECT_EQ(capture.text().find("Authentication successful!"), std::string::npos);
  }
}

TEST_F(SignInTest, FailureTextWritesTheAnswerSpacedAndKeepsItsStatus) {
  set_prepare(Reply::json(400, R"({"success":false,"code":40001,"message":"地址无效"})"));
  try {
    signer_.prepare_signin();
    FAIL() << "accepted";
  } catch (const SignInError& e) {
    EXPECT_EQ(std::string(e.what()),
              R"(prepare-signin failed: {"success": false, "code": 40001, "message": "\u5730\u5740\u65e0\u6548"})");
    EXPECT_EQ(e.status(), 400);
  }
}

// The body decides, not the HTTP status: true with a 500, the number 1 with a 403 and the text
// "yes" with a 200 all yield the signed data.
TEST_F(SignInTest, AnyTrueSuccessGoesOnEvenWithAnErrorStatus) {
  const std::pair<int, std::string> answers[] = {
      {500, prepare_answer(signed_data_)},
      {403, dump_compact(Json{{"success", 1}, {"signedData", signed_data_}})},
      {200, dump_compact(Json{{"success", "yes"}, {"signedData", signed_data_}})},
  };
  for (const auto& [status, body] : answers) {
    SCOPED_TRACE(body);
    set_prepare(Reply::json(status, body));
    EXPECT_EQ(signer_.prepare_signin(), signed_data_);
  }
}

TEST_F(SignInTest, TrueSuccessWithoutSignedDataNamesTheMissingKey) {
  set_prepare(Reply::json(200, R"({"success":true})"));
  try {
    signer_.authenticate();
    FAIL() << "accepted";
  } catch (const SignInError& e) {
    EXPECT_NE(std::string(e.what()).find("signedData"), std::string::npos) << e.what();
  }
  // The missing key is noticed before anything is signed or sent on, so no login request follows.
  EXPECT_EQ(targets(), (std::vector<std::string>{kClockPath, kPreparePath}));
}

TEST_F(SignInTest, SignsTheJwtMessageOrTheEmptyTextAndLogsItsHead) {
  struct Case {
    Json payload;
    std::string message;
    std::string head;
  };
  // The ten Chinese characters take three bytes each in UTF-8, so the text is 75 bytes long. The
  // head is 50 characters, 45 letters and five Chinese ones, or 60 bytes; a cut at 50 bytes would
  // split the second Chinese character.
  const std::string long_message = std::string(45, 'a') + "登录签名消息内容很长";  // 55 characters
  const Case cases[] = {
      {Json{{"message", kMessage}}, kMessage, std::string(kMessage).substr(0, 50)},
      {Json{{"nonce", "abc"}}, "", ""},
      {Json{{"message", long_message}}, long_message, std::string(45, 'a') + "登录签名消"},
      {Json{{"message", "short"}}, "short", "short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    StandXAuthFixed signer(kWallet, kKey, std::nullopt, local_.settings());
    set_signed_data(jwt_of(c.payload));
    local_.server().clear_requests();
    diag::ScopedCapture capture;
    signer.authenticate();
    // The signature covers the full message even where the log shows a shortened one, and a
    // payload without "message" is signed as empty text instead of being refused.
    EXPECT_TRUE(sent_signature() == expected_wallet_signature(c.message));
    const std::vector<std::string> lines = auth_lines(capture);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO:standx_auth_fixed:Message to sign: " + c.head + "..."),
              lines.end());
  }
}

TEST_F(SignInTest, UnreadableSignedDataStopsBeforeLogin) {
  const std::pair<std::string, std::string> cases[] = {
      {"single-part-token", "Invalid JWT format"},
      {"h." + crypto::base64url_encode(std::string_view("not json")) + ".s", "JWT payload is not JSON"},
      {"h.eyJ!.s", "JWT payload is not valid base64url"},
  };
  for (const auto& [signed_data, error_start] : cases) {
    SCOPED_TRACE(signed_data);
    set_signed_data(signed_data);
    local_.server().clear_requests();
    try {
      signer_.authenticate();
      ADD_FAILURE() << "accepted";
    } catch (const SignInError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(error_start, 0), 0u) << e.what();
    }
    EXPECT_EQ(targets(), (std::vector<std::string>{kClockPath, kPreparePath}));
  }
  // One signer went through all three failures, so none of them may have left a token behind.
  EXPECT_FALSE(signer_.token().has_value());
}

TEST_F(SignInTest, LoginWithoutTokenFailsAndAnyTokenSucceeds) {
  set_login(Reply::json(200, R"({"code":401,"message":"signature invalid"})"));
  try {
    signer_.authenticate();
    FAIL() << "accepted";
  } catch (const SignInError& e) {
    EXPECT_EQ(std::string(e.what()), R"(login failed: {"code": 401, "message": "signature invalid"})");
    EXPECT_EQ(e.status(), 200);  // the answer's status, whatever its body says
  }
  EXPECT_FALSE(signer_.token().has_value());

  // The login call alone, with a token of any value (here empty), counts as success.
  set_login(Reply::json(400, R"({"token":"","alias":"a"})"));
  const Json answer = signer_.login(signed_data_, expected_wallet_signature(kMessage));
  EXPECT_EQ(answer, Json::parse(R"({"token":"","alias":"a"})"));
  // An empty token is still a token: the optional is set and holds an empty string, so has_value()
  // tells that a login went through, not that the text is non-empty.
  ASSERT_TRUE(signer_.token().has_value());
  EXPECT_TRUE(signer_.token()->empty());
}

// A SignInError means the server's answer was read and refused; a RequestError means there was no
// usable answer. The helper catches SignInError first, so a failure reported as the wrong kind is
// flagged even if the two types are related.
TEST_F(SignInTest, NonJsonAnswersAndBrokenConnectionsAreRequestErrors) {
  const auto expect_request_error = [&](const char* what) {
    SCOPED_TRACE(what);
    StandXAuthFixed signer(kWallet, kKey, std::nullopt, local_.settings());
    try {
      signer.authenticate();
      ADD_FAILURE() << "accepted";
    } catch (const SignInError& e) {
      ADD_FAILURE() << "a sign-in rejection instead of a request error: " << e.what();
    } catch (const RequestError&) {
    }
    EXPECT_FALSE(signer.token().has_value());
  };

  set_prepare(Reply::text(502, "<html>Bad Gateway</html>"));
  expect_request_error("prepare answer not JSON");
  set_prepare(Reply::drop());
  expect_request_error("prepare connection dropped");
  // 1e400 is beyond the largest double, about 1.8e308. The answer is refused as a whole, although
  // its "success" and "signedData" fields could be read.
  set_prepare(Reply::json(200, R"({"success":true,"signedData":"x","expires":1e400})"));
  expect_request_error("prepare answer with a number beyond a double");
  set_prepare(Reply::json(200, R"({"success":false,"message":)" + std::string(100000, '[') + std::string(100000, ']') + "}"));
  expect_request_error("prepare answer nested deep enough to overflow the stack of its failure text");

  // The prepare answer has to be good again, or the cases below would fail there and never reach
  // the login answers they are about.
  set_prepare(Reply::json(200, prepare_answer(signed_data_)));
  set_login(Reply::text(200, "OK"));
  expect_request_error("login answer not JSON");
  set_login(Reply::json(200, ""));
  expect_request_error("login answer empty");
  set_login(Reply::drop());
  expect_request_error("login connection dropped");
  set_login(Reply::json(200, R"({"token":"t","expiresAt":-1e400})"));
  expect_request_error("login answer with a number beyond a double");
}

// The last two characters of the key are not hex digits. The constructor accepts it and the error
// comes at signing, after the prepare call, as std::invalid_argument and not as a SignInError.
TEST_F(SignInTest, BadWalletKeyFailsBeforeLoginWithoutNamingIt) {
  const std::string bad_key = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f3623zz";
  StandXAuthFixed signer(kWallet, bad_key, std::nullopt, local_.settings());
  try {
    signer.authenticate();
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(std::string(e.what()).find("4c0883a691") == std::string::npos);
  }
  EXPECT_EQ(targets(), (std::vector<std::string>{kClockPath, kPreparePath}));
}

TEST_F(SignInTest, NoSecretReachesTheLogsOrStandardOutput) {
  diag::ScopedCapture capture;
  ScopedPrintCapture printed;
  signer_.authenticate();

  // The key is searched for with and without its "0x", so a line that wrote the bare digits would
  // be found too.
  std::vector<std::string> secrets = {kKey, std::string(kKey).substr(2), kToken, std::string("Bearer ") + kToken};
  const std::string wallet_signature = sent_signature();
  // An empty signature would make the checks meaningless: find("") matches any text at position 0,
  // and substr(2) on an empty string throws.
  ASSERT_FALSE(wallet_signature.empty());
  secrets.push_back(wallet_signature);
  secrets.push_back(wallet_signature.substr(2));

  // The headers are built for an empty and two non-empty bodies while both captures are open, so
  // whatever get_auth_headers() writes is searched as well.
  for (const std::string body : {"", R"({"symbol":"BTC-USD","side":"buy","qty":"0.001"})", R"({"order_id_list":[1]})"}) {
    for (const auto& [name, value] : signer_.get_auth_headers(body)) {
      if (name == "Authorization" || name == "x-body-signature" || name == "x-request-signature")
        secrets.push_back(value);
    }
  }
  // A failed sign-in of the same key writes its lines too.
  set_login(Reply::json(200, R"({"message":"expired"})"));
  StandXAuthFixed second(kWallet, kKey, std::nullopt, local_.settings());
  EXPECT_THROW(second.authenticate(), SignInError);

  const std::string everything = capture.text() + "\n" + printed.text();
  // Shows that the capture really holds the sign-in's lines; with nothing captured, each search
  // below would pass without proving anything.
  ASSERT_NE(everything.find("Authentication successful!"), std::string::npos);
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    // A failure names the secret by its index, so the test's own output does not repeat the value.
    EXPECT_TRUE(everything.find(secrets[i]) == std::string::npos) << "secret #" << i << " was written";
  }
}

}  // namespace
}  // namespace campaign_desk
