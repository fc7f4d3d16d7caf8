/*
 * Converts between elements of the accounts file and AccountInfo records. from_dict refuses
 * unknown members first, then reads the plain members, opens sealed secrets with the vault and
 * fills the overrides from kStrategyOverrides; to_dict writes the same members back from memory. A
 * value that does not convert throws and stops the record, whereas a secret that cannot be opened
 * leaves it loaded but locked.
 */
#include "accounts/account_info.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "accounts/key_vault.h"
#include "accounts/strategy_overrides.h"
#include "common/json_forms.h"
#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

// "a string that does not convert to a whole number": the kind of value
// found, never the value.
std::invalid_argument not_convertible(std::string_view kind, const Json& value) {
  // Kinds without a case, such as null, keep this wording. A list where text is wanted gives "a
  // list that does not convert to text".
  const char* found = "a value";
  switch (value.type()) {
    case Json::value_t::string: found = "a text"; break;
    case Json::value_t::boolean: found = "true or false"; break;
    case Json::value_t::array: found = "a list"; break;
    case Json::value_t::object: found = "an object"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: found = "a number"; break;
    default: break;
  }
  return std::invalid_argument(fmt::format("{} that does not convert to {}", found, kind));
}

// A text member; missing or null gives the default.
std::string text_member(const Json& map, std::string_view key, std::string_view fallback) {
  const auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::string(fallback);
  try {
    return file_value_as_text(*it);
  } catch (const std::invalid_argument& error) {
    // The converters do not know which member they read, so its name is added here.
    throw FieldError(std::string(key), error.what());
  }
}

// A secret member: opened when sealed; left sealed (and the record locked)
// when it cannot be opened.
std::string secret_member(const Json& map, std::string_view key, const std::string& wallet, KeyVault* vault,
                          std::string& stored_form, std::string& locked_reason) {
  std::string value = text_member(map, key, "");
  // A value in clear is returned with stored_form left empty, as there is no sealed form to keep.
  if (!KeyVault::is_sealed(value)) return value;
  try {
    // Thrown inside the try so that a missing vault ends like a failed opening: the record is
    // locked with this reason.
    if (!vault) throw ProtectedValueError("无法解密：没有可用的密钥文件");
    std::string clear = vault->open(value, wallet);
    // Moved only once open has succeeded; if it throws, value must still hold the sealed text for
    // the handler to return.
    stored_form = std::move(value);
    return clear;
  } catch (const ProtectedValueError& error) {
    // The first reason stays. from_dict reads private_key before proxy, so when both fail the
    // key's reason is the one shown.
    if (locked_reason.empty()) locked_reason = error.what();
    return value;
  }
}

std::optional<OverrideValue> override_member(const Json& map, const StrategyOverride& override_field) {
  const auto it = map.find(override_field.file_key);
  // Null is read as absent, which matches what to_dict writes for an absent override.
  if (it == map.end() || it->is_null()) return std::nullopt;
  try {
    return file_value_as(override_field.kind(), *it);
  } catch (const std::invalid_argument& error) {
    throw FieldError(std::string(override_field.file_key), error.what());
  }
}

bool is_account_field(std::string_view key) {
  return std::find(kAccountPlainFields.begin(), kAccountPlainFields.end(), key) != kAccountPlainFields.end() ||
         strategy_override_of_file_key(key) != nullptr;
}

}  // namespace

// The base class is built before field_, so the message can use field before it is moved away. The
// message holds the name escaped, since an unknown member's name comes straight from the file;
// field() returns it raw.
FieldError::FieldError(std::string field, const std::string& reason)
    : std::invalid_argument(fmt::format("{}: {}", escape_control_characters(field), reason)),
      field_(std::move(field)),
      reason_(reason) {}

std::string file_value_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // dump() writes an integer's digits exactly; passing through double would round large ones, such
  // as 9007199254740993.
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return shortest_number_text(value.get<double>());
  throw not_convertible("text", value);
}

std::int64_t file_value_as_whole(const Json& value) {
  if (value.is_number()) {
    if (const auto whole = whole_number_of(value)) return *whole;
    throw not_convertible("a whole number", value);
  }
  // A text that does not parse falls through to the last throw, as do booleans, lists, objects and
  // null.
  if (value.is_string()) {
    if (const auto parsed = parse_whole_number(value.get<std::string>())) return *parsed;
  }
  throw not_convertible("a whole number", value);
}

double file_value_as_decimal(const Json& value) {
  if (value.is_number()) {
    const double real = value.get<double>();
    // Infinity and NaN are refused: NaN compares false with every bound, so a plain range
    // comparison could let it through.
    if (std::isfinite(real)) return real;
    throw not_convertible("a decimal number", value);
  }
  if (value.is_string()) {
    if (const auto parsed = parse_decimal(value.get<std::string>())) return *parsed;
  }
  throw not_convertible("a decimal number", value);
}

bool AccountInfo::has_custom() const {
  return std::any_of(kStrategyOverrides.begin(), kStrategyOverrides.end(),
                     [&](const StrategyOverride& override_field) { return override_field.counts(*this); });
}

Json AccountInfo::to_dict() const {
  Json map = Json::object();
  map["name"] = name;
  map["wallet_address"] = wallet_address;
  map["private_key"] = private_key.str();
  map["chain"] = chain;
  map["is_active"] = is_active;
  map["proxy"] = proxy;
  for (const auto& override_field : kStrategyOverrides) {
    const auto value = override_field.get(*this);
    // An absent override is written as null, not left out, and so stays distinct from 0 and from
    // empty text when read back.
    map[std::string(override_field.file_key)] = value ? override_json(*value) : Json(nullptr);
  }
  return map;
}

AccountInfo AccountInfo::from_dict(const Json& map, KeyVault* vault) {
  if (!map.is_object()) throw std::invalid_argument(fmt::format("an account entry must be an object, not {}", map.type_name()));
  // Runs before any member is read. A misspelt override would otherwise load as absent and vanish
  // with the next to_dict.
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!is_account_field(it.key())) throw FieldError(it.key(), "unexpected member");
  }
  AccountInfo account;
  account.name = text_member(map, "name", "");
  account.wallet_address = text_member(map, "wallet_address", "");
  // Needs wallet_address to be read already, because the vault opens the secret with it.
  account.private_key = SecretText(secret_member(map, "private_key", account.wallet_address, vault,
                                                 account.stored_private_key, account.locked_reason));
  account.chain = text_member(map, "chain", "bsc");
  const auto active = map.find("is_active");
  // A missing is_active means not logged in.
  account.is_active = active != map.end() && is_truthy(*active);
  account.proxy =
      secret_member(map, "proxy", account.wallet_address, vault, account.stored_proxy, account.locked_reason);
  for (const auto& override_field : kStrategyOverrides)
    override_field.set(account, override_member(map, override_field));
  return account;
}

}  // namespace campaign_desk
