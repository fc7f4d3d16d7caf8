#pragma once

#include <string>
#include <string_view>

#include "accounts/account_info.h"

namespace campaign_desk {

// A proxy URL as the program shows it: scheme, host and port, without the
// user name and password. A proxy still sealed (its key file missing) shows
// as locked.
std::string masked_proxy(const std::string& proxy);

// The cells of the account list.
std::string wallet_cell_text(const std::string& wallet_address);  // first 20 characters + "..."
std::string chain_cell_text(const std::string& chain);            // upper case
std::string proxy_cell_text(const std::string& proxy);            // masked, cut at 20 characters; "无" when empty
std::string strategy_cell_text(const AccountInfo& account);       // "自定义" or "默认"
std::string status_cell_text(const AccountInfo& account);         // "✅ 已登录" or "⭕ 未登录"
// The state of an account whose last sign-in renewal failed, in the account
// list and the statistics table; it goes when a renewal succeeds.
inline constexpr const char* kSignInLapsedText = "⚠️ 登录失效";
// The state cell, where a logged-in account whose sign-in renewal failed
// shows kSignInLapsedText.
std::string status_cell_text(const AccountInfo& account, bool sign_in_failing);

// The overrides that count as set (non-empty text, non-zero number), in
// field order, as "订单大小: 0.01 | 杠杆: 5x | ..."; "使用全局默认值" when none.
std::string strategy_summary(const AccountInfo& account);

// The alias of a login answer as the login lines show it: "N/A" when the
// answer has none (absent or null).
std::string login_alias_text(const Json& login_answer);

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace campaign_desk
