#pragma once

#include <optional>
#include <string>

namespace campaign_desk {

// A file's whole content, byte for byte; nothing when it cannot be read.
std::optional<std::string> read_file_text(const std::string& path);

}  // namespace campaign_desk
