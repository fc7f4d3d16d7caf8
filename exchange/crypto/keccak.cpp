/*
 * Computes Keccak-256 as a sponge over 25 lanes of 64 bits. keccak256 XORs the input into the
 * state in 136-byte blocks, permuting after each, then absorbs one padded last block and reads the
 * digest from the first four lanes. The state is local to the call.
 */
#include "exchange/crypto/keccak.h"

namespace campaign_desk::crypto {
namespace {

constexpr std::size_t kRateBytes = 136;  // 1600 - 2 * 256 bits

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rotation offsets and lane order of the combined rho and pi steps.
constexpr int kRotations[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPiLanes[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, since a shift by 64 is undefined; the table and the call with 1 keep to that.
constexpr std::uint64_t rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccak_f1600(std::uint64_t state[25]) {
  for (std::uint64_t round_constant : kRoundConstants) {
    std::uint64_t column[5];
    for (int x = 0; x < 5; ++x)
      column[x] = state[x] ^ state[x + 5] ^ state[x + 10] ^ state[x + 15] ^ state[x + 20];
    for (int x = 0; x < 5; ++x) {
      const std::uint64_t d = column[(x + 4) % 5] ^ rotl(column[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) state[y + x] ^= d;
    }

    // Each lane's old value moves on to the next listed lane, so one temporary is enough: lane 1
    // goes to lane 10, lane 10 to lane 7. Lane 0 stays.
    std::uint64_t carried = state[1];
    for (int i = 0; i < 24; ++i) {
      const int lane = kPiLanes[i];
      const std::uint64_t next = state[lane];
      state[lane] = rotl(carried, kRotations[i]);
      carried = next;
    }

    for (int y = 0; y < 25; y += 5) {
      // A copy is needed because each lane mixes in the old values of the next two in its row.
      std::uint64_t row[5];
      for (int x = 0; x < 5; ++x) row[x] = state[y + x];
      for (int x = 0; x < 5; ++x) state[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
    }

    state[0] ^= round_constant;
  }
}

// Lanes are little-endian, whatever the machine's byte order.
void absorb_block(std::uint64_t state[25], const std::uint8_t* block) {
  for (std::size_t lane = 0; lane < kRateBytes / 8; ++lane) {
    std::uint64_t value = 0;
    // From byte 7 down, so that byte 0 ends in the lowest 8 bits.
    for (int b = 7; b >= 0; --b) value = (value << 8) | block[lane * 8 + b];
    state[lane] ^= value;
  }
  keccak_f1600(state);
}

}  // namespace

Keccak256Digest keccak256(const std::uint8_t* data, std::size_t size) {
  std::uint64_t state[25] = {};
  // An input of exactly 136 bytes is absorbed here and leaves size 0, so the last block is padding
  // alone.
  while (size >= kRateBytes) {
    absorb_block(state, data);
    data += kRateBytes;
    size -= kRateBytes;
  }

  std::uint8_t last[kRateBytes] = {};
  for (std::size_t i = 0; i < size; ++i) last[i] = data[i];
  // XOR, not assignment: with 135 bytes left both marks fall on the same byte and make 0x81.
  last[size] ^= 0x01;
  last[kRateBytes - 1] ^= 0x80;
  absorb_block(state, last);

  Keccak256Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
  return digest;
}

}  // namespace campaign_desk::crypto
