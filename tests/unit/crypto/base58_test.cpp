/*
 * Checks Base58 in both directions against published vectors, then two rules that plain base
 * conversion does not give: leading zero bytes survive as leading "1" characters, and foreign
 * characters throw. The vectors are written in hex, so the comparison also runs through hex_decode
 * and hex_encode.
 */
#include "exchange/crypto/base58.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace campaign_desk::crypto {
namespace {

struct Base58Case {
  const char* hex;
  const char* text;
};

// Bitcoin Core, src/test/data/base58_encode_decode.json.
constexpr Base58Case kCases[] = {
    {"", ""},
    {"61", "2g"},
    {"626262", "a3gV"},
    {"636363", "aPEr"},
    {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
    {"516b6fcd0f", "ABnLTmg"},
    {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
    {"572e4794", "3EFU7m"},
    {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
    {"10c8511e", "Rt5zm"},
    {"00000000000000000000", "1111111111"},
    // A version-0 Bitcoin address payload: one leading zero byte, one "1".
    {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
};

TEST(Base58, EncodesAndDecodesPublishedVectors) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(base58_encode(hex_decode(c.hex)), c.text);
    EXPECT_EQ(hex_encode(base58_decode(c.text)), c.hex);
  }
}

TEST(Base58, EachLeadingZeroByteIsOneLeadingOne) {
  Bytes key(32, 0xab);
  key[0] = 0;
  key[1] = 0;
  key[2] = 0;
  const std::string text = base58_encode(key);
  // The index of the first other character equals the number of leading ones. It is exactly 3
  // because the fourth byte, 0xab, is not zero.
  EXPECT_EQ(text.find_first_not_of('1'), 3u);
  EXPECT_EQ(base58_decode(text), key);
}

TEST(Base58, RejectsCharactersOutsideTheAlphabet) {
  // The first four look like other characters and are not in the alphabet. "2g+" begins with the
  // valid text of byte 0x61, so a decoder that stopped at the bad character and kept the rest
  // would be caught.
  for (const char* bad : {"0", "O", "I", "l", "2g+", "a b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(base58_decode(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace campaign_desk::crypto
