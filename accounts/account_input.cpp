/*
 * Checks what is typed or read for an account: wallet address, name, proxy URL and private key.
 * The functions ending in _problem return a message or nothing, while checksum_wallet_address
 * throws. Names are decoded by utf8_character_at; account_name_problem stops at the first refused
 * character and shown_account_name escapes the same ones, so both must go on using the same two
 * character tests.
 */
#include "accounts/account_input.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

#include "common/text.h"
#include "exchange/crypto/evm.h"

namespace campaign_desk {

std::string checksum_wallet_address(std::string_view typed) {
  std::string wallet(typed);
  if (wallet.rfind("0x", 0) != 0) wallet = "0x" + wallet;
  return crypto::eip55_checksum_address(wallet);
}

namespace {

// One UTF-8 character: its code point and its length; length 0 for a byte
// that begins no well-formed character.
struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes strictly, and the caller must pass an offset inside the text, since the first byte is
// read without a bounds check.
Utf8Character utf8_character_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  // The lead byte's top bits give the length, and smallest is the lowest code point that needs
  // that length. For "é", bytes C3 A9, the lead leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  if ((lead & 0xe0) == 0xc0) {
    length = 2, code_point = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, code_point = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return {};
  }
  // Must come before the loop, which would otherwise read past the end of a character cut short.
  if (at + length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return {};
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. C0 AF decodes to 0x2F, below
  // 0x80, and would be a second spelling of "/".
  if (code_point < smallest || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff)) return {};
  return {code_point, length};
}

// Covers the ASCII controls, DEL and the range 0x80 to 0x9f, which some terminals also obey.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Characters that reorder or hide text: the bidirectional marks, embeddings,
// overrides and isolates, and the zero-width and separator characters.
bool is_bidi_or_invisible(char32_t c) {
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||
         (c >= 0x200b && c <= 0x200d) || (c >= 0x2060 && c <= 0x2064) || c == 0xfeff || c == 0x180e ||
         c == 0x2028 || c == 0x2029;
}

// The scheme of a URL ("file" of "file:///etc"), when the text begins with
// one and "://": letters, digits, "+", "-" and ".", a letter first.
std::optional<std::string_view> url_scheme(std::string_view url) {
  const auto end = url.find("://");
  // A longer prefix counts as no scheme, so proxy_url_problem answers with its general text and
  // does not quote it.
  if (end == std::string_view::npos || end == 0 || end > 16) return std::nullopt;
  const std::string_view scheme = url.substr(0, end);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  // A ":" or "@" before "://" means no scheme either, which keeps a user name and password out of
  // the message.
  for (const char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return scheme;
}

}  // namespace

std::optional<std::string> account_name_problem(std::string_view name) {
  std::size_t characters = 0;
  // at moves by bytes and characters by code points: "币安" is six bytes but counts as 2.
  for (std::size_t at = 0; at < name.size(); ++characters) {
    const Utf8Character character = utf8_character_at(name, at);
    // Has to return here: a length of 0 would leave at where it is and the loop would not end.
    if (character.length == 0) return "账户名称不是有效的 UTF-8 文本";
    if (is_control(character.code_point)) return "账户名称不能包含控制字符";
    if (is_bidi_or_invisible(character.code_point)) return "账户名称不能包含双向控制字符或零宽字符";
    at += character.length;
  }
  // Checked after the loop because the message gives the full count; 64 characters pass and 65 do
  // not.
  if (characters > kMaxAccountNameCharacters)
    return fmt::format("账户名称最多 {} 个字符（现有 {} 个）", kMaxAccountNameCharacters, characters);
  return std::nullopt;
}

std::string shown_account_name(std::string_view name) {
  std::string shown;
  for (std::size_t at = 0; at < name.size();) {
    const Utf8Character character = utf8_character_at(name, at);
    // One bad byte is escaped and decoding resumes at the next, so well-formed text after it still
    // shows normally.
    if (character.length == 0) {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(name[at]));
      ++at;
      continue;
    }
    if (is_control(character.code_point) && character.code_point < 0x80)
      shown += fmt::format("\\x{:02x}", static_cast<unsigned>(character.code_point));
    else if (is_control(character.code_point) || is_bidi_or_invisible(character.code_point))
      shown += fmt::format("\\u{:04x}", static_cast<unsigned>(character.code_point));
    else
      shown += name.substr(at, character.length);
    at += character.length;
  }
  return shown;
}

std::optional<std::string> proxy_url_problem(std::string_view proxy) {
  if (proxy.empty()) return std::nullopt;
  static const std::string wanted = "代理地址须以 http://、https://、socks5:// 或 socks5h:// 开头";
  const auto scheme = url_scheme(proxy);
  if (!scheme) return wanted;
  const bool known = std::any_of(kProxySchemes.begin(), kProxySchemes.end(),
                                 [&](std::string_view allowed) { return iequals(*scheme, allowed); });
  // Only the scheme is quoted, escaped, and not the rest of the URL.
  if (!known) return fmt::format("{}，不支持 {}://", wanted, escape_control_characters(*scheme));
  if (proxy.size() == scheme->size() + 3) return "代理地址缺少主机名";
  return std::nullopt;
}

std::optional<std::string> private_key_problem(std::string_view key, std::optional<std::string_view> wallet_address) {
  std::string_view digits = key;
  if (has_hex_prefix(digits)) digits.remove_prefix(2);
  if (digits.size() != 64) return "私钥须为 64 位十六进制数字（可带 0x 前缀）";
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
    return "私钥只能包含十六进制数字（0-9、a-f）";
  std::string address;
  try {
    // Well-formed digits can still be no key: zero and values from the curve's group order upwards
    // are not valid.
    address = crypto::evm_address(digits);
  } catch (const std::invalid_argument&) {
    return "私钥不是有效的 secp256k1 私钥";
  }
  // Without a wallet address the key is checked for validity alone.
  if (wallet_address) {
    std::string wanted(*wallet_address);
    // A checksum address mixes upper and lower case, so case is dropped before the comparison.
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    // The address is public: naming it shows which wallet's key was given.
    if (wanted != address) return "私钥与钱包地址不匹配：此私钥属于 " + crypto::eip55_checksum_address(address);
  }
  return std::nullopt;
}

}  // namespace campaign_desk
