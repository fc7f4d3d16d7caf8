#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk {

// A wallet address as the user typed it, in its EIP-55 checksum form: "0x" is
// put in front when missing, then 40 hex digits (either case) are required.
// Throws std::invalid_argument with the description of what is wrong.
std::string checksum_wallet_address(std::string_view typed);

// Names longer than this many characters (code points) are refused: every
// log line of the account begins with its name.
inline constexpr std::size_t kMaxAccountNameCharacters = 64;

// What is wrong with an account name, or nothing. Refused: a control
// character (a terminal escape sequence begins with one); a bidirectional
// control or an invisible character (zero-width spaces and joiners, the
// byte-order mark, line and paragraph separators), with which a name can
// pass for another in the list and the log; text that is not UTF-8; more
// than kMaxAccountNameCharacters characters.
std::optional<std::string> account_name_problem(std::string_view name);

// The name with every character account_name_problem refuses shown as an
// escape ("\x1b", "\u202e"), so that a name read from the file cannot
// drive a terminal or reorder the line it is printed in.
std::string shown_account_name(std::string_view name);

// The proxy schemes an account may use.
inline constexpr std::array<std::string_view, 4> kProxySchemes = {"http", "https", "socks5", "socks5h"};

// What is wrong with a proxy URL, or nothing for an empty one (a direct
// connection) or one that begins with a scheme of kProxySchemes (any letter
// case) and "://" and names a host. The text names the scheme at most,
// never the rest of the URL, which may hold a password.
std::optional<std::string> proxy_url_problem(std::string_view proxy);

// What is wrong with a typed private key, or nothing: 64 hex digits after an
// optional "0x"/"0X", a valid secp256k1 key, and (when `wallet_address` is
// given) the key of that wallet; a key of another wallet is answered with
// that wallet's address. The text never quotes the key.
std::optional<std::string> private_key_problem(std::string_view key,
                                               std::optional<std::string_view> wallet_address = std::nullopt);

}  // namespace campaign_desk
