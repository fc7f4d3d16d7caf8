/*
 * Decides which folder holds the program's data and creates private folders. get_data_dir collects
 * the facts of the process with data_dir_inputs_of_process, lets choose_data_dir decide from them
 * alone, and creates the folder only if the choice is a per-user one. Since the decision reads
 * neither environment nor disk, it can be tried with made-up inputs.
 */
#include "accounts/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

namespace campaign_desk {
namespace {

constexpr std::array<std::string_view, 3> kSystemPrefixes = {"/usr", "/usr/local", "/opt"};
constexpr const char* kFolderName = "campaign_desk";

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_of_user() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings lie in `buffer`, so pw_dir is copied into the returned path before the
  // buffer goes. If no home is found the result is an empty path, which is not absolute and so
  // leads choose_data_dir to no_home.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

}  // namespace

bool under_system_prefix(const std::filesystem::path& folder) {
  // Resolves "." and ".." by text alone, without following links: "/opt/../home/x" becomes
  // "/home/x" and lies outside the prefixes.
  const std::string text = folder.lexically_normal().string();
  for (const std::string_view prefix : kSystemPrefixes) {
    if (text == prefix) return true;
    // The slash makes this a match of whole path components: "/usr/bin" is under "/usr", while
    // "/usrdata" merely starts with the same letters.
    if (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/') return true;
  }
  return false;
}

DataDirChoice choose_data_dir(const DataDirInputs& inputs) {
  if (inputs.explicit_dir && !inputs.explicit_dir->empty())
    return {*inputs.explicit_dir, DataDirReason::explicit_option};
  if (inputs.environment_dir && !inputs.environment_dir->empty())
    return {*inputs.environment_dir, DataDirReason::environment};

  const bool installed = under_system_prefix(inputs.program_folder);
  // Being writable does not help an installed program: root running it from /usr/bin still gets
  // the user's data folder.
  if (!installed && inputs.program_folder_writable) return {inputs.program_folder, DataDirReason::program_folder};

  // The XDG base directory rule: a relative XDG_DATA_HOME is to be ignored.
  std::filesystem::path user_data;
  if (inputs.xdg_data_home && std::filesystem::path(*inputs.xdg_data_home).is_absolute()) {
    user_data = *inputs.xdg_data_home;
  } else if (inputs.home.is_absolute()) {
    user_data = inputs.home / ".local" / "share";
  } else {
    // The bare program folder, without kFolderName. per_user() is false for this reason, so
    // get_data_dir does not try to create it.
    return {inputs.program_folder, DataDirReason::no_home};
  }
  // If not installed, the folder must be unwritable here, as a writable one has returned above. A
  // home of /home/u gives /home/u/.local/share/campaign_desk.
  return {user_data / kFolderName, installed ? DataDirReason::system_prefix : DataDirReason::unwritable_folder};
}

DataDirInputs data_dir_inputs_of_process(const std::optional<std::filesystem::path>& explicit_dir) {
  DataDirInputs inputs;
  // Made absolute now, so a later change of the working directory cannot move the data.
  if (explicit_dir && !explicit_dir->empty()) inputs.explicit_dir = std::filesystem::absolute(*explicit_dir);
  inputs.environment_dir = environment_value("REAL_EXEC_DIR");
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // Without a readable link the working directory stands in for the program's folder.
  inputs.program_folder = error ? std::filesystem::current_path() : executable.parent_path();
  // Creating a file in a folder takes both write and search permission.
  inputs.program_folder_writable = ::access(inputs.program_folder.c_str(), W_OK | X_OK) == 0;
  inputs.home = home_of_user();
  inputs.xdg_data_home = environment_value("XDG_DATA_HOME");
  return inputs;
}

std::string data_dir_choice_text(const DataDirChoice& choice) {
  std::string reason;
  switch (choice.reason) {
    case DataDirReason::explicit_option: reason = "--data-dir"; break;
    case DataDirReason::environment: reason = "REAL_EXEC_DIR"; break;
    case DataDirReason::program_folder:
      reason = "the program's own folder, a build tree: writable and outside /usr, /usr/local and /opt";
      break;
    case DataDirReason::system_prefix:
      reason = "the user's data folder ($XDG_DATA_HOME, else ~/.local/share): the program is installed under a system prefix";
      break;
    case DataDirReason::unwritable_folder:
      reason = "the user's data folder ($XDG_DATA_HOME, else ~/.local/share): the program's folder is not writable";
      break;
    case DataDirReason::no_home: reason = "the program's own folder: no home folder to hold the user's data"; break;
  }
  return "data folder: " + choice.folder.string() + " (" + reason + ")";
}

std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir) {
  const DataDirChoice choice = choose_data_dir(data_dir_inputs_of_process(explicit_dir));
  if (choice.per_user()) create_private_folders(choice.folder);
  return choice.folder;
}

void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // Parents come first: for /a/b/c with only /a present, /a/b is made and then /a/b/c. The
  // recursion ends at an existing folder, at the root, which is its own parent, or at a relative
  // name without a parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
  // mkdir sets the mode at creation, so the folder is never open to others even briefly. EEXIST
  // passes because another process may have made the folder since the check.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::filesystem::filesystem_error("cannot create the folder", folder,
                                            std::error_code(errno, std::generic_category()));
}

void make_private_folder(const std::filesystem::path& folder) {
  create_private_folders(folder);
  // `replace` drops any group and other permissions an existing folder had.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

}  // namespace campaign_desk
