/*
 * Turns account records into the short texts of lists and login lines. Cells are cut by whole
 * UTF-8 characters through first_characters, and a proxy goes through masked_proxy before it is
 * cut, so the cut works on the redacted text. Both strategy texts depend on the override table's
 * counts(), so they agree on whether an account is customised.
 */
#include "accounts/account_display.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "accounts/key_vault.h"
#include "accounts/strategy_overrides.h"
#include "common/json_forms.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // A round takes one byte and the continuation bytes behind it, so a character is never split:
  // for "币安" and a count of 1, end stops at 3. A count beyond the text's length returns the whole
  // text.
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;  // continuation bytes
  }
  return std::string(text.substr(0, end));
}

std::string masked_proxy(const std::string& proxy) {
  if (KeyVault::is_sealed(proxy)) return "🔒 已加密";
  return redact_proxy_url(proxy);
}

// The dots are added whatever the length. A 42-character address shows as "0x", 18 digits and the
// dots.
std::string wallet_cell_text(const std::string& wallet_address) { return first_characters(wallet_address, 20) + "..."; }

std::string chain_cell_text(const std::string& chain) {
  std::string upper = chain;
  // The unsigned char parameter matters: toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper;
}

std::string proxy_cell_text(const std::string& proxy) {
  if (proxy.empty()) return "无";
  const std::string shown = masked_proxy(proxy);
  const std::string cut = first_characters(shown, 20);
  // cut is a prefix of shown, so fewer bytes means that something was cut off.
  return cut.size() < shown.size() ? cut + "..." : shown;
}

std::string strategy_cell_text(const AccountInfo& account) { return account.has_custom() ? "自定义" : "默认"; }

std::string status_cell_text(const AccountInfo& account) { return account.is_active ? "✅ 已登录" : "⭕ 未登录"; }

std::string status_cell_text(const AccountInfo& account, bool sign_in_failing) {
  // The failing flag counts only while the account is active; a logged-out one shows as logged
  // out.
  return account.is_active && sign_in_failing ? kSignInLapsedText : status_cell_text(account);
}

std::string strategy_summary(const AccountInfo& account) {
  std::string summary;
  for (const auto& override_field : kStrategyOverrides) {
    if (!override_field.counts(account)) continue;
    summary += fmt::format("{}{}: {}{}", summary.empty() ? "" : " | ", override_field.summary_caption,
                           override_field.shown_text(account), override_field.summary_unit);
  }
  return summary.empty() ? "使用全局默认值" : summary;
}

std::string login_alias_text(const Json& login_answer) {
  // An answer that is no object takes end() as its alias and so also shows "N/A".
  const auto alias = login_answer.is_object() ? login_answer.find("alias") : login_answer.end();
  if (alias == login_answer.end() || alias->is_null()) return "N/A";
  return json_to_text(*alias);
}

}  // namespace campaign_desk
