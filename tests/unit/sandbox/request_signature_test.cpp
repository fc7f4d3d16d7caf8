/*
 * Signs recorded requests with a generated Ed25519 key and checks what check_request_signature
 * says about them against a session holding the matching public key. A helper builds a correct
 * request, and tests then alter, remove or resend parts of it and look for a telling word in the
 * refusal. The session remembers the request ids it has accepted, so tests that send several
 * requests through it give each a fresh id unless reuse is the point.
 */
#include "sandbox/sessions.h"

#include <gtest/gtest.h>

#include "exchange/crypto/base64.h"

namespace campaign_desk::sandbox {
namespace {

// The same instant as kNowMs, in seconds where the other has milliseconds; the two must be changed
// together, or correct requests fall outside the time window.
constexpr double kNow = 1'800'000'000.0;
constexpr std::int64_t kNowMs = 1'800'000'000'000;

std::string signature_text(const crypto::Ed25519SigningKey& key, const std::string& text) {
  const auto signature = key.sign(text);
  return crypto::base64_encode(signature.data(), signature.size());
}

// A request signed the way the client signs it.
RecordedRequest signed_request(const crypto::Ed25519SigningKey& key, const std::string& body,
                               const std::string& request_id, std::int64_t timestamp_ms) {
  RecordedRequest request;
  request.method = "POST";
  request.target = "/api/new_order";
  request.body = body;
  const std::string timestamp = std::to_string(timestamp_ms);
  // Two signatures go out: one over the body alone, the other over version, id, timestamp and body
  // joined by commas. Changing the id or the timestamp thus breaks only the second, while changing
  // the body breaks both.
  request.headers = {{"Authorization", "Bearer t"},
                     {"Content-Type", "application/json"},
                     {"x-request-sign-version", "v1"},
                     {"x-request-id", request_id},
                     {"x-request-timestamp", timestamp},
                     {"x-body-signature", signature_text(key, body)},
                     {"x-request-signature", signature_text(key, "v1," + request_id + "," + timestamp + "," + body)}};
  return request;
}

// Replaces the value of a header already there, matching its name exactly; a name not found
// changes nothing.
void set_header(RecordedRequest& request, const std::string& name, const std::string& value) {
  for (auto& header : request.headers)
    if (header.first == name) header.second = value;
}

class RequestSignatureTest : public ::testing::Test {
 protected:
  // Reads key_ to build session_, so key_ has to stay declared before it.
  RequestSignatureTest() : key_(crypto::Ed25519SigningKey::generate()), session_("0xabc", key_.public_key(), kNow + 60) {}

  // An empty string means accepted; otherwise the text is the reason for refusal. The last
  // argument, 60, is the time window in seconds.
  std::string check(const RecordedRequest& request, double now = kNow) {
    return check_request_signature(session_, request, now, 60).value_or("");
  }

  crypto::Ed25519SigningKey key_;
  Session session_;
  // The commas inside the note would upset a check that split the signed text at commas. The
  // quantity 0.005 is also the text that the altered-body case searches for and replaces.
  const std::string body_ = R"({"symbol":"BTC-USD","side":"buy","qty":"0.005","note":"a,b,c"})";
};

TEST_F(RequestSignatureTest, AcceptsTheClientsSignaturesOnceAndRefusesAReplay) {
  const RecordedRequest request = signed_request(key_, body_, "id-1", kNowMs);
  EXPECT_EQ(check(request), "");
  // The very same request, still correctly signed and in time, is refused only because its id was
  // accepted just before.
  EXPECT_NE(check(request).find("already used"), std::string::npos);
  EXPECT_EQ(check(signed_request(key_, body_, "id-2", kNowMs)), "");
}

TEST_F(RequestSignatureTest, RefusesEveryAlteredOrForeignSignature) {
  const auto other_key = crypto::Ed25519SigningKey::generate();
  struct Case {
    const char* name;
    std::function<void(RecordedRequest&)> spoil;
    const char* reason;
  };
  // Each reason names the signature that fails first: an altered body is reported as
  // x-body-signature, although the other signature no longer matches either.
  const std::vector<Case> cases = {
      {"body changed after signing", [](RecordedRequest& r) { r.body.replace(r.body.find("0.005"), 5, "0.500"); },
       "x-body-signature"},
      {"signed with another key",
       [&](RecordedRequest& r) { r = signed_request(other_key, r.body, "id-x", kNowMs); }, "x-body-signature"},
      {"request id changed", [](RecordedRequest& r) { set_header(r, "x-request-id", "id-other"); },
       "x-request-signature"},
      {"timestamp changed", [](RecordedRequest& r) { set_header(r, "x-request-timestamp", std::to_string(kNowMs + 1)); },
       "x-request-signature"},
      {"signature not base64", [](RecordedRequest& r) { set_header(r, "x-body-signature", "%%%"); },
       "x-body-signature"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // An id of its own for each case keeps a replay refusal from hiding the one expected.
    RecordedRequest request = signed_request(key_, body_, "id-" + std::to_string(i), kNowMs);
    c.spoil(request);
    const std::string reason = check(request);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

TEST_F(RequestSignatureTest, TimestampsMustBeWithinTheWindowEitherWay) {
  // The bound itself is accepted: exactly 60,000 ms old passes, and one millisecond more is
  // refused.
  EXPECT_EQ(check(signed_request(key_, body_, "a", kNowMs - 60'000)), "");
  EXPECT_NE(check(signed_request(key_, body_, "b", kNowMs - 60'001)).find("window"), std::string::npos);
  EXPECT_NE(check(signed_request(key_, body_, "c", kNowMs + 61'000)).find("window"), std::string::npos);

  RecordedRequest not_digits = signed_request(key_, body_, "d", kNowMs);
  // Equal in value to kNowMs, but not written in plain digits. The change also breaks the request
  // signature, so the expected reason shows that the timestamp's form is checked first.
  set_header(not_digits, "x-request-timestamp", "1.8e12");
  EXPECT_NE(check(not_digits).find("milliseconds"), std::string::npos);
}

TEST_F(RequestSignatureTest, EveryHeaderIsRequiredAndTheVersionIsV1) {
  for (const char* name : {"x-request-sign-version", "x-request-id", "x-request-timestamp", "x-body-signature",
                           "x-request-signature"}) {
    RecordedRequest request = signed_request(key_, body_, std::string("m-") + name, kNowMs);
    std::erase_if(request.headers, [&](const auto& header) { return header.first == name; });
    EXPECT_NE(check(request).find(std::string("missing signature header ") + name), std::string::npos);
  }
  RecordedRequest v2 = signed_request(key_, body_, "v", kNowMs);
  set_header(v2, "x-request-sign-version", "v2");
  EXPECT_NE(check(v2).find("must be v1"), std::string::npos);
}

TEST_F(RequestSignatureTest, AForgedRequestDoesNotUseUpTheRequestId) {
  RecordedRequest forged = signed_request(key_, body_, "shared-id", kNowMs);
  // The added space spoils the signatures but leaves the id alone. The id may be recorded only
  // once the signatures hold, or the genuine request below would be refused as a replay.
  forged.body += " ";
  EXPECT_FALSE(check(forged).empty());
  EXPECT_EQ(check(signed_request(key_, body_, "shared-id", kNowMs)), "");
}

TEST(BearerToken, ReadsOnlyTheBearerForm) {
  RecordedRequest request;
  // The lower-case header name must be found as well as the capitalised one. Further down, a
  // Bearer prefix with nothing after it counts as no token, not as an empty one.
  request.headers = {{"authorization", "Bearer abc"}};
  EXPECT_EQ(bearer_token(request), "abc");
  request.headers = {{"Authorization", "Basic abc"}};
  EXPECT_EQ(bearer_token(request), std::nullopt);
  request.headers = {{"Authorization", "Bearer "}};
  EXPECT_EQ(bearer_token(request), std::nullopt);
}

}  // namespace
}  // namespace campaign_desk::sandbox
