/*
 * Reads input that may hold secrets under a byte limit, wiping the chunk buffer afterwards and the
 * collected text when the input is refused. read_bounded takes a stream and detects excess by
 * asking for one byte more than allowed; read_bounded_file merely opens a file for it.
 * read_regular_file works on a descriptor instead, so that it can check kind and size before the
 * first read.
 */
#include "accounts/bounded_read.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "accounts/secret_text.h"

namespace campaign_desk {

std::string read_bounded(std::istream& in, const std::string& source, std::size_t limit) {
  std::string text;
  text.reserve(limit + 1);  // no reallocation: no stray copy of a secret left behind
  char chunk[512];
  while (in && text.size() <= limit) {
    // With a limit of 4096 and full reads, eight chunks of 512 are followed by a request for a
    // single byte. If that byte arrives, the text holds 4097 and is refused; exactly 4096 passes.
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

std::string read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "无法打开 " + path.string());
  // Closes the descriptor on every way out, the throws below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), "无法读取 " + path.string());
  if (S_ISDIR(status.st_mode)) throw std::runtime_error(fmt::format("{} 是文件夹，不是文件", path.string()));
  if (!S_ISREG(status.st_mode))
    throw std::runtime_error(fmt::format("{} 不是普通文件（设备、管道或套接字），不予读取", path.string()));
  if (static_cast<std::uintmax_t>(status.st_size) > limit)
    throw std::runtime_error(fmt::format("{} 超过 {} 字节，不予读取", path.string(), limit));

  std::string text;
  // One allocation for the size seen (plus a byte to tell that it grew): no
  // reallocation leaves a stray copy of a secret behind.
  text.reserve(static_cast<std::size_t>(status.st_size) + 1);
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because the cleanup and the building of the message may change errno.
      const int error = errno;
      sodium_memzero(chunk, sizeof chunk);
      wipe(text);
      throw std::system_error(error, std::generic_category(), "无法读取 " + path.string());
    }
    if (got == 0) break;
    // Tested before appending, so the text never exceeds the limit: with a limit of 10, 8 bytes
    // held and 3 more read are refused.
    if (text.size() + static_cast<std::size_t>(got) > limit) {  // it grew while being read
      sodium_memzero(chunk, sizeof chunk);
      wipe(text);
      throw std::runtime_error(fmt::format("{} 超过 {} 字节，不予读取", path.string(), limit));
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  sodium_memzero(chunk, sizeof chunk);
  return text;
}

}  // namespace campaign_desk
