/*
 * Converts bytes to base64 text and back through libsodium. The public functions only choose the
 * variant; two shared helpers do the sizing and checking.
 */
#include "exchange/crypto/base64.h"

#include <sodium.h>

#include <stdexcept>

namespace campaign_desk::crypto {
namespace {

std::string encode(const std::uint8_t* data, std::size_t size, int variant) {
  // sodium_base64_ENCODED_LEN counts the terminating NUL.
  std::string text(sodium_base64_ENCODED_LEN(size, variant), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, variant);
  text.resize(text.size() - 1);
  return text;
}

Bytes decode(std::string_view text, int variant, const char* what) {
  if (text.empty()) return {};
  // An upper bound, trimmed below: 4 characters carry 3 bytes and the extra 3 cover a short last
  // group. For 6 characters it gives 6, of which 4 are kept.
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character and still returns 0, so comparing
  // end is what rejects trailing text.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size())
    throw std::invalid_argument(std::string("text is not valid ") + what);
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t size) {
  return encode(data, size, sodium_base64_VARIANT_ORIGINAL);
}

Bytes base64_decode(std::string_view text) { return decode(text, sodium_base64_VARIANT_ORIGINAL, "base64"); }

std::string base64url_encode(const std::uint8_t* data, std::size_t size) {
  return encode(data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Bytes base64url_decode(std::string_view text) {
  // Both "QQ==" and "QQ" decode to 0x41, while "QQ=" selects the padded variant and fails.
  const bool padded = !text.empty() && text.back() == '=';
  return decode(text, padded ? sodium_base64_VARIANT_URLSAFE : sodium_base64_VARIANT_URLSAFE_NO_PADDING,
                "base64url");
}

}  // namespace campaign_desk::crypto
