#include "accounts/account_input.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/text.h"
#include "exchange/crypto/evm.h"

namespace campaign_desk {

std::string checksum_wallet_address(std::string_view typed) {
  std::string wallet(typed);
  if (wallet.rfind("0x", 0) != 0) wallet = "0x" + wallet;
  return crypto::eip55_checksum_address(wallet);
}

std::optional<std::string> account_name_problem(std::string_view name) {
  if (has_control_characters(name)) return "账户名称不能包含控制字符";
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
    address = crypto::evm_address(digits);
  } catch (const std::invalid_argument&) {
    return "私钥不是有效的 secp256k1 私钥";
  }
  if (wallet_address) {
    std::string wanted(*wallet_address);
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), [](unsigned char c) { return std::tolower(c); });
    // The address is public: naming it shows which wallet's key was given.
    if (wanted != address) return "私钥与钱包地址不匹配：此私钥属于 " + crypto::eip55_checksum_address(address);
  }
  return std::nullopt;
}

}  // namespace campaign_desk
