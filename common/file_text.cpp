/*
 * Reads a whole file into a string in binary mode; an empty file gives "", not nullopt.
 */
#include "common/file_text.h"

#include <fstream>
#include <sstream>

namespace campaign_desk {

std::optional<std::string> read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return content.str();
}

}  // namespace campaign_desk
