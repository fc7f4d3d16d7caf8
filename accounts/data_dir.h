#pragma once

#include <filesystem>
#include <optional>

namespace campaign_desk {

// The data directory (where accounts.json lives). A directory the caller
// names wins; otherwise REAL_EXEC_DIR when set and not empty; otherwise the
// directory of the running executable. Neither created nor tested.
std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir = std::nullopt);

// Creates the folder and any missing parent as owner-only (0700): the data
// folder holds the accounts file and its key file. Folders that exist are
// left as they are (the data folder may be the program's own folder).
// Throws std::filesystem::filesystem_error.
void create_private_folders(const std::filesystem::path& folder);

// Creates the folder as above and makes it owner-only even when it existed:
// for folders that belong to the program alone (the sandbox's data folder).
void make_private_folder(const std::filesystem::path& folder);

// The accounts file of a data directory: "<dir>/accounts.json".
inline constexpr const char* kAccountsFileName = "accounts.json";
inline std::filesystem::path accounts_file_in(const std::filesystem::path& data_dir) {
  return data_dir / kAccountsFileName;
}

}  // namespace campaign_desk
