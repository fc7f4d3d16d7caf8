#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accounts/account_info.h"

namespace campaign_desk {

// What keeps an account read from the accounts file from running. The file
// may have been edited by hand, so it can hold values that every input
// (`accounts set`, the window's forms, --settings) refuses; such an account
// stays in the file as it is, every other account runs, and it is not
// started until the value is mended.

// Why one of the record's overrides cannot run: the first one (in field
// order) that is not a number or lies outside the range its setting has in
// the strategy tab, or an order size off the exchange's step. Names the
// file member, the value and the range: "strategy_bps_target 为 -3，超出范围
// 1 到 30 bps". Nothing when every override is absent or fine.
std::optional<std::string> override_problem(const AccountInfo& account);

// Why the account must not start: a wallet that an earlier account of the
// file holds, a name the input refuses, a proxy URL of a scheme it refuses
// (a proxy still sealed is left to the login, which fails on it), or an
// override as above. Nothing when it may start.
std::optional<std::string> start_refusal(const AccountInfo& account);

// Why the account must not log in: a wallet an earlier account holds, or a
// proxy URL of a refused scheme (the login would connect through it).
std::optional<std::string> login_refusal(const AccountInfo& account);

// Marks each account whose wallet an earlier one of the list holds (letters
// compared without case: one address in two spellings) with `duplicate_of`,
// naming that earlier account. Accounts without a wallet are left alone.
void mark_duplicate_wallets(std::vector<AccountInfo>& accounts);

// The line printed for an account of the file that will not start:
// "⚠️ 账户 {name} ({wallet}) 不会启动：{refusal}", name and wallet escaped.
std::string refused_at_load_line(const AccountInfo& account, const std::string& refusal);

// The user-log lines of a start and of an apply that are refused, as those
// of a start or apply that fails: "❌ {wallet} 启动失败：{refusal}",
// "❌ {wallet} 应用策略失败：{refusal}", the wallet escaped.
std::string refused_start_line(const AccountInfo& account, const std::string& refusal);
std::string refused_apply_line(const AccountInfo& account, const std::string& refusal);

}  // namespace campaign_desk
