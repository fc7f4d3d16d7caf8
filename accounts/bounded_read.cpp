#include "accounts/bounded_read.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "accounts/secret_text.h"

namespace campaign_desk {

std::string read_bounded(std::istream& in, const std::string& source, std::size_t limit) {
  std::string text;
  text.reserve(limit + 1);  // no reallocation: no stray copy of a secret left behind
  char chunk[512];
  while (in && text.size() <= limit) {
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, limit + 1 - text.size())));
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  sodium_memzero(chunk, sizeof chunk);
  if (text.size() > limit) {
    wipe(text);
    throw InputTooLong(fmt::format("{} 超过 {} 字节，不予读取", source, limit));
  }
  return text;
}

std::string read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("无法读取文件: " + path.string());
  return read_bounded(in, "文件 " + path.string(), limit);
}

}  // namespace campaign_desk
