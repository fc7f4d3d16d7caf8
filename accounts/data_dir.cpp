#include "accounts/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace campaign_desk {

std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir) {
  if (explicit_dir && !explicit_dir->empty()) return std::filesystem::absolute(*explicit_dir);
  if (const char* packaged = std::getenv("REAL_EXEC_DIR"); packaged && *packaged) return packaged;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return executable.parent_path();
  return std::filesystem::current_path();
}

void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) create_private_folders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::filesystem::filesystem_error("cannot create the folder", folder,
                                            std::error_code(errno, std::generic_category()));
}

void make_private_folder(const std::filesystem::path& folder) {
  create_private_folders(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

}  // namespace campaign_desk
