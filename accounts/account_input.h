#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace campaign_desk {

// A wallet address as the user typed it, in its EIP-55 checksum form: "0x" is
// put in front when missing, then 40 hex digits (either case) are required.
// Throws std::invalid_argument with the description of what is wrong.
std::string checksum_wallet_address(std::string_view typed);

// What is wrong with a typed account name, or nothing: a name holding a
// control character (a terminal escape sequence begins with one) is refused.
std::optional<std::string> account_name_problem(std::string_view name);

// What is wrong with a typed private key, or nothing: 64 hex digits after an
// optional "0x"/"0X", a valid secp256k1 key, and (when `wallet_address` is
// given) the key of that wallet; a key of another wallet is answered with
// that wallet's address. The text never quotes the key.
std::optional<std::string> private_key_problem(std::string_view key,
                                               std::optional<std::string_view> wallet_address = std::nullopt);

}  // namespace campaign_desk
