#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace campaign_desk {

// What the data-directory rule looks at, gathered apart from the rule so that
// the rule itself is a plain function of its inputs.
struct DataDirInputs {
  std::optional<std::filesystem::path> explicit_dir;  // --data-dir
  std::optional<std::string> environment_dir;         // REAL_EXEC_DIR
  std::filesystem::path program_folder;               // the folder of the running executable
  bool program_folder_writable = false;               // by the user running it
  std::filesystem::path home;                         // $HOME, else the user's home from the password database
  std::optional<std::string> xdg_data_home;           // XDG_DATA_HOME
};

// Why the rule chose a folder.
enum class DataDirReason {
  explicit_option,    // --data-dir
  environment,        // REAL_EXEC_DIR
  program_folder,     // a build tree: its own folder is writable and outside the system prefixes
  system_prefix,      // installed under /usr, /usr/local or /opt: the user's data folder
  unwritable_folder,  // the program's folder is not the user's to write: the user's data folder
  no_home,            // as the two above, but the user has no home folder: the program's folder after all
};

struct DataDirChoice {
  std::filesystem::path folder;
  DataDirReason reason;
  // The folder is the user's own ($XDG_DATA_HOME/campaign_desk): the program
  // creates it (0700) when it is missing, since nothing else would.
  bool per_user() const { return reason == DataDirReason::system_prefix || reason == DataDirReason::unwritable_folder; }
};

// The data-directory rule. A directory the caller names wins; then
// REAL_EXEC_DIR when set and not empty; then, for a program installed under
// /usr, /usr/local or /opt or in a folder the user cannot write,
// $XDG_DATA_HOME/campaign_desk (an XDG_DATA_HOME that is unset, empty or
// relative counts as ~/.local/share); else the program's own folder (a build
// tree, or an unpacked copy the user owns).
DataDirChoice choose_data_dir(const DataDirInputs& inputs);

// Whether a folder lies in one of the system prefixes above.
bool under_system_prefix(const std::filesystem::path& folder);

// The inputs of the running process: its environment, /proc/self/exe, and
// whether that folder is writable by the real user.
DataDirInputs data_dir_inputs_of_process(const std::optional<std::filesystem::path>& explicit_dir = std::nullopt);

// One line for a person: "data folder: X (reason)".
std::string data_dir_choice_text(const DataDirChoice& choice);

// The data directory (where accounts.json lives) of the running process by
// the rule above. A per-user folder is created (0700, with any missing
// parent) so that the first save has a place to go; throws
// std::filesystem::filesystem_error when it cannot be. Other folders are
// neither created nor tested.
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

// The lock file of a data directory: one window, headless run or writing
// account command at a time holds it (common/pid_lock_file.h).
inline constexpr const char* kLockFileName = ".campaign_desk.lock";
inline std::filesystem::path lock_file_in(const std::filesystem::path& data_dir) { return data_dir / kLockFileName; }

}  // namespace campaign_desk
