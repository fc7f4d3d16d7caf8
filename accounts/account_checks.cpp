/*
 * Decides whether a loaded account may log in or start, and words the refusals. The checks nest:
 * start_refusal runs login_refusal (duplicate wallet, then proxy), then the name, then the
 * overrides, and returns the first refusal it meets. The duplicate check merely reads
 * duplicate_of, so mark_duplicate_wallets has to run over the list beforehand. Override checks are
 * driven by the kStrategyOverrides table, and the line functions wrap a finished refusal for
 * printing.
 */
#include "accounts/account_checks.h"

#include <unordered_map>

#include <fmt/format.h>

#include "accounts/account_input.h"
#include "accounts/key_vault.h"
#include "accounts/strategy_overrides.h"
#include "accounts/strategy_ranges.h"
#include "common/number_text.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

// Held values are shown whole up to this length: a text from the file may be long.
constexpr std::size_t kShownValueCharacters = 32;

// Two units have a Chinese form; another one, such as bps, passes through unchanged.
std::string unit_text(std::string_view settings_unit) {
  if (settings_unit == "seconds") return "秒";
  if (settings_unit == "x") return "倍";
  return std::string(settings_unit);
}

// The value as the record holds it: the order size's text as written.
std::string held_text(const OverrideValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string shown = shown_account_name(*text);
    return shown.size() > kShownValueCharacters ? shown.substr(0, kShownValueCharacters) + "..." : shown;
  }
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return std::to_string(*whole);
  // std::get throws on a different alternative, so a new kind of OverrideValue needs its own
  // branch above.
  return range_number_text(std::get<double>(value));
}

std::optional<std::string> proxy_refusal(const AccountInfo& account) {
  if (KeyVault::is_sealed(account.proxy)) return std::nullopt;
  const auto problem = proxy_url_problem(account.proxy);
  if (!problem) return std::nullopt;
  return "proxy: " + *problem;
}

std::optional<std::string> duplicate_refusal(const AccountInfo& account) {
  // An empty mark also means that mark_duplicate_wallets has not run yet, and the account passes.
  if (account.duplicate_of.empty()) return std::nullopt;
  return fmt::format("钱包地址与{}重复，只加载前一个", account.duplicate_of);
}

}  // namespace

std::optional<std::string> override_problem(const AccountInfo& account) {
  for (const auto& override_field : kStrategyOverrides) {
    const auto value = override_field.get(account);
    if (!value) continue;
    const std::string held = held_text(*value);
    // The order size is held as text, so an override can be present and still not be a number.
    const auto number = override_number(*value);
    if (!number) return fmt::format("{} 为 “{}”，不是数字", override_field.file_key, held);
    const StrategyRange& range = override_field.range();
    // There is no default case: a new RangeFault without a case here would leave the switch and
    // count as fine.
    switch (strategy_range_fault(range, *number)) {
      // Continues the enclosing loop with the next override.
      case RangeFault::none: continue;
      case RangeFault::off_step:
        return fmt::format("{} 为 {}，不是交易所数量步长 {} {} 的整数倍", override_field.file_key, held,
                           range_number_text(kOrderSizeStep), unit_text(range.settings_unit));
      case RangeFault::outside:
        return fmt::format("{} 为 {}，超出范围 {} 到 {} {}", override_field.file_key, held,
                           range_number_text(range.settings_from()), range_number_text(range.settings_to()),
                           unit_text(range.settings_unit));
    }
  }
  return std::nullopt;
}

std::optional<std::string> login_refusal(const AccountInfo& account) {
  if (auto refusal = duplicate_refusal(account)) return refusal;
  return proxy_refusal(account);
}

std::optional<std::string> start_refusal(const AccountInfo& account) {
  if (auto refusal = login_refusal(account)) return refusal;
  // The name is checked for a start but not for a login, so an account with a refused name can
  // still log in.
  if (const auto problem = account_name_problem(account.name)) return "name: " + *problem;
  return override_problem(account);
}

void mark_duplicate_wallets(std::vector<AccountInfo>& accounts) {
  std::unordered_map<std::string, std::size_t> first_of_wallet;
  for (std::size_t index = 0; index < accounts.size(); ++index) {
    // Old marks are cleared first, so a second run after the earlier account was removed frees the
    // later one.
    accounts[index].duplicate_of.clear();
    if (accounts[index].wallet_address.empty()) continue;  // no wallet: it cannot log in at all
    // emplace leaves an existing entry alone, so the map keeps the earliest index of a wallet.
    // With wallets 0xAB, 0xCD, 0xab, index 2 finds index 0 and is marked as a duplicate of account
    // 1, counted from one. A third copy would name account 1 too, not the second copy.
    const auto [first, fresh] = first_of_wallet.emplace(ascii_lower(accounts[index].wallet_address), index);
    if (!fresh)
      accounts[index].duplicate_of =
          fmt::format("第 {} 个账户 {} ", first->second + 1, shown_account_name(accounts[first->second].name));
  }
}

// The refusal is inserted as it is, so whoever builds it must already have escaped text taken from
// the record, as held_text and mark_duplicate_wallets do.
std::string refused_at_load_line(const AccountInfo& account, const std::string& refusal) {
  return fmt::format("⚠️ 账户 {} ({}) 不会启动：{}", shown_account_name(account.name),
                     shown_account_name(account.wallet_address), refusal);
}

std::string refused_start_line(const AccountInfo& account, const std::string& refusal) {
  return fmt::format("❌ {} 启动失败：{}", shown_account_name(account.wallet_address), refusal);
}

std::string refused_apply_line(const AccountInfo& account, const std::string& refusal) {
  return fmt::format("❌ {} 应用策略失败：{}", shown_account_name(account.wallet_address), refusal);
}

}  // namespace campaign_desk
