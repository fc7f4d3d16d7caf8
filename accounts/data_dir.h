#pragma once

#include <filesystem>
#include <optional>

namespace campaign_desk {

// The data directory (where accounts.json lives). A directory the caller
// names wins; otherwise REAL_EXEC_DIR when set and not empty; otherwise the
// directory of the running executable. Neither created nor tested.
std::filesystem::path get_data_dir(const std::optional<std::filesystem::path>& explicit_dir = std::nullopt);

}  // namespace campaign_desk
