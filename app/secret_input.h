#pragma once

#include <filesystem>
#include <string>

namespace campaign_desk::app {

// A secret (a wallet key, a passphrase) read from standard input: at a
// terminal after a prompt on standard error with echo off, otherwise the
// whole input, at most a few kilobytes (more is refused). Surrounding white
// space is dropped. Throws std::runtime_error when nothing can be read, with
// a text naming `what` was missing.
std::string read_secret_from_stdin(const std::string& prompt, const std::string& what = "私钥");

// A secret kept in a file: its content without surrounding white space, at
// most a few kilobytes. A file every user may read is warned about on
// standard error. Throws std::runtime_error when the file cannot be read or
// is longer.
std::string read_secret_file(const std::filesystem::path& path);

}  // namespace campaign_desk::app
