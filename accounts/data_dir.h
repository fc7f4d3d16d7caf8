#pragma once

#include <filesystem>
#include <optional>

namespace campaign_desk {

// The data directory (where accounts.json lives). A directory the caller
// names wins; otherwise REAL_EXEC_DIR when set and not empty; otherwise the
// directory of the running executable. Neither created nor tested.
std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir = std::nullopt);

// The accounts file of a data directory: "<dir>/accounts.json".
inline constexpr const char* kAccountsFileName = "accounts.json";
inline std::filesystem::path accounts_file_in(const std::filesystem::path& data_dir) {
  return data_dir / kAccountsFileName;
}

}  // namespace campaign_desk
