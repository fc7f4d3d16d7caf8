// Base58 (the request id is the Base58 text of the Ed25519 public key; the
// sandbox decodes it back): decoding any text, and both round trips.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "exchange/crypto/base58.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const crypto::Bytes bytes = crypto::base58_decode(text);
    FUZZ_CHECK(crypto::base58_encode(bytes) == text);  // the Base58 form of a value is unique
  } catch (const std::invalid_argument&) {
  }

  const std::string encoded = crypto::base58_encode(data, size);
  FUZZ_CHECK(crypto::base58_decode(encoded) == crypto::Bytes(data, data + size));
  return 0;
}
