#include "common/pid_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace campaign_desk {
namespace {

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// The PID in the file, 0 when there is none (yet).
long pid_written_in(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  long pid = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid = pid * 10 + (text[i] - '0');
  return pid;
}

}  // namespace

LockHeld::LockHeld(const std::filesystem::path& file, long holder_pid)
    : std::runtime_error(file.string() + " is locked by process " + std::to_string(holder_pid)),
      holder_pid_(holder_pid) {}

PidLockFile::PidLockFile(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw_file_error("cannot open the lock file", file, errno);
  // A holder writes its PID just after taking the lock and empties the file
  // just before letting it go: a file found empty is looked at again.
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    const long holder = error == EWOULDBLOCK ? pid_written_in(fd_) : 0;
    if (error == EWOULDBLOCK && holder == 0 && attempt < 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) throw LockHeld(file, holder);
    throw_file_error("cannot lock the lock file", file, error);
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size())) return;
  // Without its PID the lock still holds; a refused process then names none.
}

void PidLockFile::release() {
  if (fd_ < 0) return;
  // No PID stays behind to name a process that no longer holds anything (a
  // process that ends without destructors leaves its PID; the next holder
  // writes over it).
  [[maybe_unused]] const int emptied = ::ftruncate(fd_, 0);
  ::close(fd_);  // the last descriptor of the open file: the lock goes
  fd_ = -1;
}

PidLockFile::~PidLockFile() { release(); }

PidLockFile::PidLockFile(PidLockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PidLockFile& PidLockFile::operator=(PidLockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

}  // namespace campaign_desk
