#pragma once

#include <filesystem>
#include <stdexcept>

namespace campaign_desk {

// Another open file holds the lock. `holder_pid` is the PID the holder wrote
// into the file, 0 when it could not be read.
class LockHeld : public std::runtime_error {
 public:
  LockHeld(const std::filesystem::path& file, long holder_pid);
  long holder_pid() const { return holder_pid_; }

 private:
  long holder_pid_;
};

// An advisory lock (flock) on a file, held while the object lives and
// released by the kernel when the process ends however it ends. The holder
// writes its PID into the file so that a refused process can say who holds
// it. flock locks belong to an open file description: a second PidLockFile
// on the same file is refused even inside the same process. The file itself
// stays when the lock goes, emptied (removing it would race with the next
// holder).
class PidLockFile {
 public:
  // Takes the lock without waiting. Throws LockHeld when it is held, and
  // std::filesystem::filesystem_error when the file cannot be opened
  // (created 0600 when missing; a symbolic link is refused).
  explicit PidLockFile(const std::filesystem::path& file);
  ~PidLockFile();
  PidLockFile(PidLockFile&& other) noexcept;
  PidLockFile& operator=(PidLockFile&& other) noexcept;
  PidLockFile(const PidLockFile&) = delete;
  PidLockFile& operator=(const PidLockFile&) = delete;

 private:
  void release();

  int fd_ = -1;
};

}  // namespace campaign_desk
