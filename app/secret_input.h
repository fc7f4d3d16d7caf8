#pragma once

#include <filesystem>
#include <string>

namespace campaign_desk::app {

// A secret (a wallet key) read from standard input: at a terminal after a
// prompt on standard error with echo off, otherwise the whole input.
// Surrounding white space is dropped. Throws std::runtime_error when nothing
// can be read.
std::string read_secret_from_stdin(const std::string& prompt);

// A secret kept in a file: its content without surrounding white space.
// Throws std::runtime_error when the file cannot be read.
std::string read_secret_file(const std::filesystem::path& path);

}  // namespace campaign_desk::app
