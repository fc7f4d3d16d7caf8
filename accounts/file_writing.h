#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace campaign_desk {

// Replaces the file's content so that a crash or a full disk at any moment
// leaves either the old or the new complete file: the content goes to a
// temporary file in the same folder, is flushed to disk, renamed over the
// old one, and the folder is flushed. A symbolic link is followed and kept:
// its target is what is replaced, beside the target. The file gets `mode`. Throws
// std::system_error; the old file is then untouched.
void write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode);

// The permission bits of a regular file that group or others may read or
// write (any of the bits 077, as ssh treats its keys); nothing for an
// owner-only file or none.
std::optional<mode_t> loose_file_mode(const std::filesystem::path& path);

// A warning for a file that group or others may read or write (any of the
// bits 077, as ssh treats its keys): it names the file and its mode and says
// that the next save makes it 0600. Nothing for an owner-only file or none.
std::optional<std::string> loose_mode_warning(const std::filesystem::path& path);

// Creates the file with `content` and `mode` unless it exists (then returns
// false and leaves it alone). Throws std::system_error on other failures.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view content, mode_t mode);

// A copy of the file next to it, owner-only, named
// "<name>.<tag>-YYYYmmdd-HHMMSS" (with a counter when that name is taken);
// returns its path, or that of an earlier copy with the same content.
// Only a regular file of at most kMaxCopiedAsideBytes is copied (nothing is
// read from a folder or a device). Throws std::runtime_error or
// std::system_error.
std::filesystem::path copy_aside(const std::filesystem::path& path, const std::string& tag);
inline constexpr std::size_t kMaxCopiedAsideBytes = std::size_t{64} << 20;

}  // namespace campaign_desk
