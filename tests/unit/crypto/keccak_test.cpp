#include "exchange/crypto/keccak.h"

#include <gtest/gtest.h>

#include "exchange/crypto/hex.h"

namespace campaign_desk::crypto {
namespace {

std::string keccak_hex(std::string_view text) {
  const auto digest = keccak256(text);
  return hex_encode(digest.data(), digest.size());
}

struct KeccakCase {
  const char* input;
  const char* digest;
};

// Keccak-256 (original padding) vectors from the js-sha3 test suite
// (github.com/emn178/js-sha3, tests/test-keccak.js). The MD5 paragraph is
// 297 bytes and the longer Chinese text well over 136, so both cross block
// boundaries of the 136-byte rate.
constexpr KeccakCase kCases[] = {
    {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
    {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    {"The quick brown fox jumps over the lazy dog", "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15"},
    {"The quick brown fox jumps over the lazy dog.", "578951e24efd62a3d63a86f7cd19aaa53c898fe287d2552133220370240b572d"},
    {"The MD5 message-digest algorithm is a widely used cryptographic hash function producing a 128-bit (16-byte) "
     "hash value, typically expressed in text format as a 32 digit hexadecimal number. MD5 has been utilized in a "
     "wide variety of cryptographic applications, and is also commonly used to verify data integrity.",
     "af20018353ffb50d507f1555580f5272eca7fdab4f8295db4b1a9ad832c93f6d"},
    {"中文", "70a2b6579047f0a977fcb5e9120a4e07067bea9abb6916fbc2d13ffb9a4e4eee"},
    {"訊息摘要演算法第五版（英語：Message-Digest Algorithm 5，縮寫為MD5），是當前電腦領域用於確保資訊傳輸完整一致而廣泛使用的雜湊演算法"
     "之一（又譯雜湊演算法、摘要演算法等），主流程式語言普遍已有MD5的實作。",
     "ffabf9bba2127c4928d360c9905cb4911f0ec21b9c3b89f3b242bccc68389e36"},
};

TEST(Keccak256, MatchesPublishedVectors) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(keccak_hex(c.input), c.digest);
  }
}

}  // namespace
}  // namespace campaign_desk::crypto
