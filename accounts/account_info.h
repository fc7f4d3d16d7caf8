#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "accounts/secret_text.h"
#include "common/json.h"
#include "common/number_text.h"  // parse_whole_number, for the readers of typed overrides

namespace campaign_desk {

class KeyVault;

// One account of the store. Fields in the order of the accounts file's
// members. The overrides replace the global strategy settings of this account
// when present (absent is distinct from 0 and from the empty text).
struct AccountInfo {
  std::string name;
  std::string wallet_address;
  // The wallet key in hex, in clear; or, when the stored value could not be
  // opened (see `locked_reason`), the sealed text as the file holds it.
  SecretText private_key;
  std::string chain = "bsc";
  bool is_active = false;
  // Proxy URL, in clear; or its sealed text when it could not be opened.
  WipedString proxy;
  std::optional<std::string> strategy_order_size;
  std::optional<std::int64_t> strategy_leverage;
  std::optional<double> strategy_bps_target;
  std::optional<double> strategy_price_threshold;
  std::optional<std::int64_t> strategy_close_cooldown;
  std::optional<std::int64_t> strategy_reorder_delay;
  std::optional<double> strategy_volatility_threshold;

  // Why a sealed value of this record could not be opened; empty when all
  // opened. Such a record still loads, its login fails with this text, and
  // every save writes the sealed text back unchanged.
  std::string locked_reason;
  // The sealed forms last read or written for the current clear values, so
  // that saving an unchanged record writes the same bytes.
  std::string stored_private_key;
  std::string stored_proxy;
  // Set when an earlier account of the file holds the same wallet (letters
  // compared without case): names that account. Such a record stays in the
  // file but neither logs in nor starts.
  std::string duplicate_of;

  // At least one override holds a value that counts as true: a non-empty
  // order size or a number other than zero.
  bool has_custom() const;
  bool is_locked() const { return !locked_reason.empty(); }

  // The thirteen members in field order, values unchanged (secrets as held in
  // memory), absent overrides as null.
  Json to_dict() const;

  // A record from one element of the accounts file. Sealed secrets are opened
  // with `vault` (a record whose secrets cannot be opened loads locked).
  // Throws FieldError on an unknown member or a value that does not convert,
  // std::invalid_argument when `map` is no object.
  static AccountInfo from_dict(const Json& map, KeyVault* vault = nullptr);
};

// The accounts file's members before the overrides, in field order; the
// overrides' members follow in the order of kStrategyOverrides.
inline constexpr std::array<std::string_view, 6> kAccountPlainFields = {"name",      "wallet_address", "private_key",
                                                                       "chain",     "is_active",      "proxy"};

// A member of an accounts-file element that does not convert. The text names
// the member and the kind of value wanted, never the value found (which, in
// `private_key` or `proxy`, is a secret).
class FieldError : public std::invalid_argument {
 public:
  FieldError(std::string field, const std::string& reason);
  const std::string& field() const { return field_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string field_;
  std::string reason_;
};

// Conversions of file values. Each throws std::invalid_argument that says
// what was wanted ("does not convert to a whole number"), not the value.
// Text: a string unchanged, an integer as its digits, a real as its shortest text.
std::string file_value_as_text(const Json& value);
// Whole number: an integer within the 64-bit signed range unchanged, a real
// cut toward zero, a string holding an optionally signed decimal integer
// (blanks around allowed).
std::int64_t file_value_as_whole(const Json& value);
// Decimal: a number unchanged, a string holding a finite decimal number.
double file_value_as_decimal(const Json& value);

}  // namespace campaign_desk
