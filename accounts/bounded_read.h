#pragma once

#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>

namespace campaign_desk {

// Small secret inputs (key files, passphrase files, a key on standard input)
// are read only up to this many bytes: a device such as /dev/zero or a huge
// file is refused instead of read until memory runs out.
inline constexpr std::size_t kMaxSecretInputBytes = 4096;

// Input longer than the bound. The text names the source, never its content.
class InputTooLong : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole stream, at most `limit` bytes; throws InputTooLong (after
// wiping what it read) when there is more. `source` names it in the message.
std::string read_bounded(std::istream& in, const std::string& source, std::size_t limit = kMaxSecretInputBytes);

// The whole file, at most `limit` bytes. Throws std::runtime_error when it
// cannot be opened, InputTooLong when it is longer.
std::string read_bounded_file(const std::filesystem::path& path, std::size_t limit = kMaxSecretInputBytes);

// The whole content of a regular file of at most `limit` bytes (symbolic
// links followed). A folder, a device, a pipe or a socket is refused without
// reading from it (opening never waits for a pipe's writer), and so is a
// longer file, with std::runtime_error naming the path and what it is;
// std::system_error when it cannot be opened or read. What was read is
// wiped before any throw.
std::string read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace campaign_desk
