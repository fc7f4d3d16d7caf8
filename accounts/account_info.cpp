#include "accounts/account_info.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "accounts/key_vault.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

std::invalid_argument not_convertible(std::string_view kind, const Json& value) {
  return std::invalid_argument(fmt::format("cannot convert {} to {}", json_to_text(value), kind));
}

template <typename T>
Json optional_to_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A text member; missing or null gives the default.
std::string text_member(const Json& map, std::string_view key, std::string_view fallback) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::string(fallback);
  try {
    return file_value_as_text(*it);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(fmt::format("{}: {}", key, error.what()));
  }
}

// A secret member: opened when sealed; left sealed (and the record locked)
// when it cannot be opened.
std::string secret_member(const Json& map, std::string_view key, const std::string& wallet, KeyVault* vault,
                          std::string& stored_form, std::string& locked_reason) {
  std::string value = text_member(map, key, "");
  if (!KeyVault::is_sealed(value)) return value;
  try {
    if (!vault) throw ProtectedValueError("无法解密：没有可用的密钥文件");
    std::string clear = vault->open(value, wallet);
    stored_form = std::move(value);
    return clear;
  } catch (const ProtectedValueError& error) {
    if (locked_reason.empty()) locked_reason = error.what();
    return value;
  }
}

template <typename T, typename Convert>
std::optional<T> override_member(const Json& map, std::string_view key, Convert convert) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  try {
    return convert(*it);
  } catch (const std::invalid_argument& error) {
    throw std::invalid_argument(fmt::format("{}: {}", key, error.what()));
  }
}

}  // namespace

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string file_value_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return shortest_number_text(value.get<double>());
  throw not_convertible("text", value);
}

std::int64_t file_value_as_whole(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) throw not_convertible("a whole number", value);  // beyond the 64-bit range
  if (value.is_number_float()) {
    const double real = std::trunc(value.get<double>());
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) throw not_convertible("a whole number", value);
    return static_cast<std::int64_t>(real);
  }
  if (value.is_string()) {
    if (const auto parsed = parse_whole_number(value.get<std::string>())) return *parsed;
  }
  throw not_convertible("a whole number", value);
}

double file_value_as_decimal(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    if (const auto parsed = parse_decimal(value.get<std::string>())) return *parsed;
  }
  throw not_convertible("a decimal number", value);
}

bool AccountInfo::has_custom() const {
  const auto set = [](const auto& value) { return value && *value != 0; };
  return (strategy_order_size && !strategy_order_size->empty()) || set(strategy_leverage) ||
         set(strategy_bps_target) || set(strategy_price_threshold) || set(strategy_close_cooldown) ||
         set(strategy_reorder_delay) || set(strategy_volatility_threshold);
}

Json AccountInfo::to_dict() const {
  Json map = Json::object();
  map["name"] = name;
  map["wallet_address"] = wallet_address;
  map["private_key"] = private_key.str();
  map["chain"] = chain;
  map["is_active"] = is_active;
  map["proxy"] = proxy;
  map["strategy_order_size"] = optional_to_json(strategy_order_size);
  map["strategy_leverage"] = optional_to_json(strategy_leverage);
  map["strategy_bps_target"] = optional_to_json(strategy_bps_target);
  map["strategy_price_threshold"] = optional_to_json(strategy_price_threshold);
  map["strategy_close_cooldown"] = optional_to_json(strategy_close_cooldown);
  map["strategy_reorder_delay"] = optional_to_json(strategy_reorder_delay);
  map["strategy_volatility_threshold"] = optional_to_json(strategy_volatility_threshold);
  return map;
}

AccountInfo AccountInfo::from_dict(const Json& map, KeyVault* vault) {
  if (!map.is_object()) throw std::invalid_argument(fmt::format("account entry is not an object: {}", json_to_text(map)));
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (std::find(kAccountFields.begin(), kAccountFields.end(), it.key()) == kAccountFields.end())
      throw std::invalid_argument(fmt::format("unexpected member: {}", it.key()));
  }
  AccountInfo account;
  account.name = text_member(map, "name", "");
  account.wallet_address = text_member(map, "wallet_address", "");
  account.private_key = SecretText(secret_member(map, "private_key", account.wallet_address, vault,
                                                 account.stored_private_key, account.locked_reason));
  account.chain = text_member(map, "chain", "bsc");
  const auto active = map.find("is_active");
  account.is_active = active != map.end() && is_truthy(*active);
  account.proxy =
      secret_member(map, "proxy", account.wallet_address, vault, account.stored_proxy, account.locked_reason);
  account.strategy_order_size = override_member<std::string>(map, "strategy_order_size", file_value_as_text);
  account.strategy_leverage = override_member<std::int64_t>(map, "strategy_leverage", file_value_as_whole);
  account.strategy_bps_target = override_member<double>(map, "strategy_bps_target", file_value_as_decimal);
  account.strategy_price_threshold = override_member<double>(map, "strategy_price_threshold", file_value_as_decimal);
  account.strategy_close_cooldown = override_member<std::int64_t>(map, "strategy_close_cooldown", file_value_as_whole);
  account.strategy_reorder_delay = override_member<std::int64_t>(map, "strategy_reorder_delay", file_value_as_whole);
  account.strategy_volatility_threshold =
      override_member<double>(map, "strategy_volatility_threshold", file_value_as_decimal);
  return account;
}

}  // namespace campaign_desk
