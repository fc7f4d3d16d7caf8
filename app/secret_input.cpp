/*
 * Reads a secret from standard input or a file and returns it trimmed, wiping the untrimmed text.
 * Only the standard input path refuses an empty result here.
 */
#include "app/secret_input.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <stdexcept>

#include <fmt/format.h>

#include "accounts/bounded_read.h"
#include "accounts/secret_text.h"
#include "common/text.h"

namespace campaign_desk::app {
namespace {

// The text without surrounding blanks; wipes what `text` held.
std::string trimmed(std::string& text) {
  // The copy comes before the wipe, because trim's result may point into `text`.
  std::string result(trim(text));
  wipe(text);
  return result;
}

// Terminal echo off while it lives.
class EchoOff {
 public:
  EchoOff() {
    // Fails when standard input is no terminal; active_ then stays false and the destructor
    // changes nothing.
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed but not yet read, so earlier keystrokes do not end up in
    // the secret.
    active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string read_secret_from_stdin(const std::string& prompt, const std::string& what) {
  std::string text;
  if (::isatty(STDIN_FILENO)) {
    std::cerr << prompt << std::flush;
    text.reserve(kMaxSecretInputBytes + 1);  // no regrowth within the bound: no stray copies left in freed memory
    {
      // The inner block restores echo before anything below can throw.
      EchoOff quiet;
      std::getline(std::cin, text);
    }
    // The user's Enter was not echoed, so the line break is written here.
    std::cerr << std::endl;
    if (text.size() > kMaxSecretInputBytes) {
      wipe(text);
      throw InputTooLong(fmt::format("输入超过 {} 字节，不予读取", kMaxSecretInputBytes));
    }
  } else {
    text = read_bounded(std::cin, "标准输入");
  }
  std::string secret = trimmed(text);
  if (secret.empty()) throw std::runtime_error("标准输入没有提供" + what);
  return secret;
}

std::string read_secret_file(const std::filesystem::path& path) {
  struct stat info {};
  // Only warns; a failed stat is passed over and the read below deals with the file.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IROTH))
    std::cerr << fmt::format("⚠️ 文件 {} 所有用户都能读取，其中的秘密可能已外泄；建议 chmod 600", path.string())
              << std::endl;
  std::string text = read_bounded_file(path);
  return trimmed(text);
}

}  // namespace campaign_desk::app
