#include "accounts/data_dir.h"

#include <cstdlib>

namespace campaign_desk {

std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir) {
  if (explicit_dir && !explicit_dir->empty()) return std::filesystem::absolute(*explicit_dir);
  if (const char* packaged = std::getenv("REAL_EXEC_DIR"); packaged && *packaged) return packaged;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return executable.parent_path();
  return std::filesystem::current_path();
}

}  // namespace campaign_desk
