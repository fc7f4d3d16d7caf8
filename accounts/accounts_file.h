#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/account_info.h"
#include "common/json.h"

namespace campaign_desk {

class KeyVault;

// What reading the accounts file found.
struct AccountsFileRead {
  enum class Outcome {
    no_file,       // nothing at the path
    loaded,        // an object with "accounts", or a bare array of accounts
    unrecognised,  // valid JSON of another shape
    failed,        // unreadable, not UTF-8, not JSON, or an element that does not convert
  };
  Outcome outcome = Outcome::no_file;
  Json global_settings = Json::object();
  std::vector<AccountInfo> accounts;
  std::string error;  // the failure's description, for `failed`
};

// The accounts file is refused beyond this size: about 100,000 accounts.
inline constexpr std::size_t kMaxAccountsFileBytes = std::size_t{64} << 20;

// Reads the file; sealed secrets are opened with `vault`. Only a regular
// file of at most kMaxAccountsFileBytes is read: a folder, a device such as
// /dev/zero, a pipe or a larger file fails the read with a line naming it. All or nothing: one
// bad element fails the whole read. The error of a failed read names the
// line, the column and the member ("line 4, column 7, accounts[0].proxy:
// ..."), never a value from the file.
AccountsFileRead read_accounts_file(const std::filesystem::path& path, KeyVault* vault);

// The same reading, of the file's text (which is wiped afterwards).
AccountsFileRead read_accounts_text(std::string& text, KeyVault* vault);

// The written form: {"global_settings": ..., "accounts": [...]}, two-space
// indent, one member per line, non-ASCII as is, no final line break.
std::string accounts_file_text(const Json& global_settings, const Json& account_dicts);

}  // namespace campaign_desk
