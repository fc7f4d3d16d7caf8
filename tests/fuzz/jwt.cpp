// The sign-in's reading of the prepare answer's JWT: payload decoding with
// base64url and JSON parsing; and both base64 forms round-tripping.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_forms.h"
#include "exchange/crypto/base64.h"
#include "exchange/standx_auth_fixed.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

// Compares bytes, not text, after encoding and decoding again, so input that decodes without being
// in the encoder's own form still passes. Only std::invalid_argument counts as a refusal.
void check_round_trip(std::string_view text, crypto::Bytes (*decode)(std::string_view),
                      std::string (*encode)(const std::uint8_t*, std::size_t)) {
  crypto::Bytes bytes;
  try {
    bytes = decode(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  // Four base64 characters carry at most three bytes, so decoding cannot lengthen the text.
  FUZZ_CHECK(bytes.size() <= text.size());
  FUZZ_CHECK(decode(encode(bytes.data(), bytes.size())) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    const Json payload = StandXAuthFixed::parse_jwt(text);
    FUZZ_CHECK(text.find('.') != std::string::npos);
    (void)payload.dump();
  } catch (const SignInError&) {
  }

  check_round_trip(text, &crypto::base64url_decode, &crypto::base64url_encode);
  check_round_trip(text, &crypto::base64_decode, &crypto::base64_encode);

  // Any bytes make a payload that decodes back to themselves.
  const std::string encoded = crypto::base64url_encode(data, size);
  FUZZ_CHECK(encoded.find_first_of("+/=") == std::string::npos);
  FUZZ_CHECK(crypto::base64url_decode(encoded) == crypto::Bytes(data, data + size));
  // Records whether the raw input is JSON to the bounded parser; parse_jwt must reach the same
  // verdict below.
  bool readable = true;
  try {
    (void)parse_json_bounded(text);
  } catch (const std::exception&) {
    readable = false;
  }
  try {
    // The base64url alphabet has no dot, so the encoded input stays the middle of three parts. For
    // example, the input {} becomes e30 and must come back as an empty object.
    const Json payload = StandXAuthFixed::parse_jwt("eyJhbGciOiJFZERTQSIsInR5cCI6IkpXVCJ9." + encoded + ".c2ln");
    FUZZ_CHECK(readable && payload == parse_json_bounded(text));
  } catch (const SignInError&) {
    // A refusal is right only when the input itself did not parse.
    FUZZ_CHECK(!readable);
  }
  return 0;
}
