#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "exchange/crypto/base64.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk {
namespace {

constexpr const char* kHeader = R"({"alg":"ES256","typ":"JWT"})";

std::string jwt_with_payload_part(const std::string& payload_part) {
  return crypto::base64url_encode(std::string_view(kHeader)) + "." + payload_part + ".c2lnbmF0dXJl";
}

TEST(AuthJwt, PaddingIsRestoredForEachRemainder) {
  // Unpadded base64url of n bytes leaves a remainder of 0, 2 or 3 characters
  // over a multiple of four for n % 3 == 0, 1, 2.
  struct Case {
    std::string payload;
    std::size_t remainder;
  };
  const Case cases[] = {
      {R"({"message":"x"})", 0},   // 15 bytes
      {R"({"message":"xy"})", 2},  // 16 bytes
      {R"({"message":"xyz"})", 3}, // 17 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string part = crypto::base64url_encode(std::string_view(c.payload));
    ASSERT_EQ(part.size() % 4, c.remainder);
    EXPECT_EQ(StandXAuthFixed::parse_jwt(jwt_with_payload_part(part)), Json::parse(c.payload));
  }
}

TEST(AuthJwt, RemainderOneIsAnError) {
  const std::string part = crypto::base64url_encode(std::string_view(R"({"message":"x"})")) + "A";
  ASSERT_EQ(part.size() % 4, 1u);
  EXPECT_THROW(StandXAuthFixed::parse_jwt(jwt_with_payload_part(part)), SignInError);
}

TEST(AuthJwt, TakesTheSecondPartWhateverFollows) {
  const std::string payload = R"({"message":"sign me","nonce":7})";
  const std::string part = crypto::base64url_encode(std::string_view(payload));
  EXPECT_EQ(StandXAuthFixed::parse_jwt("header." + part), Json::parse(payload));
  EXPECT_EQ(StandXAuthFixed::parse_jwt("header." + part + ".sig.extra"), Json::parse(payload));
  // Keys keep their order.
  EXPECT_EQ(StandXAuthFixed::parse_jwt("h." + part).begin().key(), "message");
}

TEST(AuthJwt, UrlAlphabetAndUtf8Payloads) {
  // Runs of ">" and "?" encode to "-" and "_", where the URL alphabet differs.
  const std::string payload = R"({"message":"登录 >>> ??? ~","k":"ÿÿ"})";
  const std::string part = crypto::base64url_encode(std::string_view(payload));
  ASSERT_NE(part.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(StandXAuthFixed::parse_jwt(jwt_with_payload_part(part))["message"], "登录 >>> ??? ~");
}

TEST(AuthJwt, MalformedTokensFailWithClearErrors) {
  struct Case {
    std::string token;
    std::string message_start;
  };
  const Case cases[] = {
      {"", "Invalid JWT format"},
      {"no-dots-at-all", "Invalid JWT format"},
      {jwt_with_payload_part("eyJt+/Zz"), "JWT payload is not valid base64url"},  // standard alphabet
      {jwt_with_payload_part("eyJ!"), "JWT payload is not valid base64url"},
      {jwt_with_payload_part(crypto::base64url_encode(std::string_view("not json"))), "JWT payload is not JSON"},
      {jwt_with_payload_part(""), "JWT payload is not JSON"},
      {"a..c", "JWT payload is not JSON"},
      // Valid JSON text with a number beyond a double: a sign-in error, not the reader's own exception.
      {jwt_with_payload_part(crypto::base64url_encode(std::string_view(R"({"message":"m","exp":1e400})"))),
       "JWT payload is not JSON"},
      // Nesting deep enough to overflow the stack of anything recursing on it.
      {jwt_with_payload_part(crypto::base64url_encode(R"({"message":)" + std::string(100000, '[') +
                                                      std::string(100000, ']') + "}")),
       "JWT payload is not JSON: JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    try {
      StandXAuthFixed::parse_jwt(c.token);
      ADD_FAILURE() << "accepted";
    } catch (const SignInError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
}

TEST(AuthHttpDate, ReadsTheHttpDateFormInUtc) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  // RFC 9110's example
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 15 Dec 2026 04:21:31 GMT", 1797308491},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"sun, 6 nov 1994 8:49:37 gmt", 784111777},  // case and single digits are read as the pattern reads them
      {"Sun,  06  Nov 1994 08:49:37 GMT", 784111777},
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},  // the day name is read, not checked against the date
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text), c.seconds);
  }
}

TEST(AuthHttpDate, RejectsOtherForms) {
  const char* cases[] = {
      "",
      "Sunday, 06-Nov-94 08:49:37 GMT",   // RFC 850 form
      "Sun Nov  6 08:49:37 1994",         // asctime form
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT ",   // trailing text
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",    // no such day
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Son, 06 Nov 1994 08:49:37 GMT",
      "2024-02-29T23:59:59Z",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_http_date(text), std::invalid_argument);
  }
}

}  // namespace
}  // namespace campaign_desk
