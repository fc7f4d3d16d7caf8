/*
 * Checks the standard and URL forms of Base64: known vectors both ways, the output length, the two
 * differing alphabet characters, and the padding rules. The forms differ on decoding, since the
 * standard one insists on padding while the URL one also takes text without it. Malformed text
 * must throw in both.
 */
#include "exchange/crypto/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace campaign_desk::crypto {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Base64Case {
  const char* plain;
  const char* encoded;
};

// RFC 4648, section 10.
constexpr Base64Case kRfcCases[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, StandardFormMatchesRfcVectorsBothWays) {
  for (const auto& c : kRfcCases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64_encode(std::string_view(c.plain)), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), bytes_of(c.plain));
  }
}

TEST(Base64, SixtyFourBytesGiveEightyEightCharacters) {
  // 64 bytes are 21 groups of three and one byte over, which padding fills up to a 22nd group: 22
  // * 4 = 88.
  EXPECT_EQ(base64_encode(Bytes(64, 0xff)).size(), 88u);
}

TEST(Base64, UrlFormUsesDashAndUnderscoreWithoutPadding) {
  // These 24 bits split into the six-bit values 62, 63, 62, 63, so the output consists solely of
  // the two characters in which the alphabets differ.
  const Bytes bytes = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_encode(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(base64url_decode("-_-_"), bytes);
}

TEST(Base64, UrlDecodeTakesCompletePaddingOrNone) {
  EXPECT_EQ(base64url_decode("Zm8"), bytes_of("fo"));
  EXPECT_EQ(base64url_decode("Zm8="), bytes_of("fo"));
  EXPECT_EQ(base64url_decode("Zg"), bytes_of("f"));
  EXPECT_EQ(base64url_decode("Zg=="), bytes_of("f"));
}

TEST(Base64, RejectsMalformedText) {
  // Standard decoding needs the padding; neither form takes the other's
  // alphabet, stray characters, a lone leftover character or bits beyond the
  // last byte.
  for (const char* bad : {"Zg", "Zg=", "Zm9v!", "-_8=", "Zm9 v", "Z", "Zh=="}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(base64_decode(bad), std::invalid_argument);
  }
  // "Zg=" has half of its padding, so it is neither complete nor absent. In "Zh" the last
  // character is 33, binary 100001: two bits finish the byte and the remaining 0001 is not zero,
  // whereas "Zg" leaves 0000.
  for (const char* bad : {"+/8", "Zg=", "Z", "Z===", "Zm9vY", "eyJ.", "Zh"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(base64url_decode(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace campaign_desk::crypto
