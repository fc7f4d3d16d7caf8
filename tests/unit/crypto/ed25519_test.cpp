/*
 * Exercises Ed25519 signing keys from creation to destruction: keys built from published seeds
 * must give the published public keys and signatures, and generated keys must differ, survive a
 * move and sign from several threads at once. Signatures are passed back to ed25519_verify, which
 * must also refuse a changed message, signature or key. The last test scans the process's dumpable
 * memory for the seed while a key is alive and again once it is gone.
 */
#include "exchange/crypto/ed25519.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exchange/crypto/hex.h"
#include "exchange/crypto/locked_bytes.h"
#include "tests/support/dumpable_memory.h"

namespace campaign_desk::crypto {
namespace {

// Turns hex into a fixed-size array. A wrong length is reported without stopping, as a fatal
// assertion cannot be used in a function that returns a value; the copy is therefore bounded by
// the shorter size and the rest stays zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_of(std::string_view hex) {
  const Bytes bytes = hex_decode(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

struct Rfc8032Case {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, TEST 1 to TEST 3.
constexpr Rfc8032Case kCases[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

TEST(Ed25519, MatchesRfc8032Vectors) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.public_key);
    const auto key = Ed25519SigningKey::from_seed(array_of<32>(c.seed));
    EXPECT_EQ(hex_encode(key.public_key().data(), 32), c.public_key);
    const Bytes message = hex_decode(c.message);
    // The first vector has an empty message, so this call also covers a length of zero.
    const auto signature = key.sign(message.data(), message.size());
    EXPECT_EQ(hex_encode(signature.data(), signature.size()), c.signature);
    // The string carries the raw bytes, not the hex, so the verifier sees exactly what was signed,
    // including bytes such as 0xaf that are not ASCII.
    const std::string message_text(message.begin(), message.end());
    EXPECT_TRUE(ed25519_verify(key.public_key(), message_text, signature));
  }
}

TEST(Ed25519, VerifyRejectsAnyChange) {
  const auto key = Ed25519SigningKey::generate();
  const auto signature = key.sign("v1,abc,1,{\"a\":1}");
  EXPECT_TRUE(ed25519_verify(key.public_key(), "v1,abc,1,{\"a\":1}", signature));
  EXPECT_FALSE(ed25519_verify(key.public_key(), "v1,abc,1,{\"a\":2}", signature));
  auto flipped = signature;
  // One flipped bit in one of the 64 bytes has to be enough for refusal.
  flipped[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(key.public_key(), "v1,abc,1,{\"a\":1}", flipped));
  const auto other = Ed25519SigningKey::generate();
  EXPECT_FALSE(ed25519_verify(other.public_key(), "v1,abc,1,{\"a\":1}", signature));
}

TEST(Ed25519, GeneratedKeysDiffer) {
  const auto a = Ed25519SigningKey::generate();
  const auto b = Ed25519SigningKey::generate();
  EXPECT_NE(a.public_key(), b.public_key());
}

TEST(Ed25519, MovedKeyStillSigns) {
  auto original = Ed25519SigningKey::generate();
  // Copied before the move, so that the check does not read the moved-from key.
  const auto public_key = original.public_key();
  const Ed25519SigningKey moved = std::move(original);
  EXPECT_TRUE(ed25519_verify(public_key, "body", moved.sign("body")));
}

TEST(Ed25519, OneKeySignsFromManyThreads) {
  const auto key = Ed25519SigningKey::generate();
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so the counts
  // need no lock; they are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread and round make every message different, so a signature mixed up between threads
        // would fail to verify.
        const std::string message = std::to_string(t) + ":" + std::to_string(i);
        if (!ed25519_verify(key.public_key(), message, key.sign(message))) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

// The request key's secret half sits in memory a core dump leaves out.
TEST(Ed25519, TheSecretKeyLeavesNoCopyInDumpedMemory) {
  if (!testing::kMemoryScanMeaningful) GTEST_SKIP() << "not under a sanitizer";
  // The test's own copy of the seed has to stay out of the scanned memory as well, or the scan
  // would find it and the count could not be 0.
  LockedBytes seed(32);
  randombytes_buf(seed.data(), seed.size());
  {
    // The cast passes the seed where it lies. Copying it into an ordinary array first would put it
    // on the stack, where the scan could find it.
    const auto key = std::make_shared<const Ed25519SigningKey>(
        Ed25519SigningKey::from_seed(*reinterpret_cast<const Ed25519Seed*>(seed.data())));
    // Signing works with the secret too, so it runs before the scan to expose copies it might
    // leave behind.
    for (int i = 0; i < 10; ++i) key->sign("v1,id,1700000000000,{}");
    EXPECT_EQ(testing::count_in_dumpable_memory(seed.view()), 0u);
  }
  // Scanned again after the key's destruction, to catch bytes left in memory it has given back.
  EXPECT_EQ(testing::count_in_dumpable_memory(seed.view()), 0u);
}

}  // namespace
}  // namespace campaign_desk::crypto
