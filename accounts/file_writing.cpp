/*
 * Writes whole files durably and checks who else may read them. write_file_atomically and
 * create_file_exclusive share one sequence: open a descriptor, write_all, fsync, a close whose
 * result is checked, then sync_folder for the name itself. When a step fails after the file was
 * created, that file is unlinked and the exception goes on to the caller. copy_aside builds on
 * create_file_exclusive, whose false answer makes it try another name.
 */
#include "accounts/file_writing.h"

#include "accounts/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace campaign_desk {
namespace {

// Takes errno as the failed call left it, so no other system call may come between that call and
// this one.
std::system_error last_error(const std::string& what, const std::filesystem::path& path) {
  return std::system_error(errno, std::generic_category(), fmt::format("{} {}", what, path.string()));
}

// Closes a descriptor when the scope ends, whatever happens.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable: two owners would close the same number twice, and by then it could belong to
  // another file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the last writes made it.
  bool close() {
    // The member is cleared first, so the destructor does not close the number again, even when
    // ::close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    // write may take only a part: of 10 bytes with 4 written, the last 6 go in the next round. An
    // interrupted call is simply repeated.
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw last_error("cannot write", path);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

void sync_folder(const std::filesystem::path& folder) {
  const FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());  // best effort: some file systems refuse it
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// The file a path names once symbolic links are followed (its target may
// not exist yet): a link to the file is kept, and its target replaced.
std::filesystem::path link_target_of(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  for (int hops = 0; hops < 40; ++hops) {  // as many as the kernel follows
    std::error_code error;
    if (!std::filesystem::is_symlink(target, error)) return target;
    const std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return target;
    // A relative target counts from the link's own folder, not the working folder: /a/link to
    // ../b/f becomes /a/../b/f.
    target = next.is_absolute() ? next : folder_of(target) / next;
  }
  throw std::system_error(ELOOP, std::generic_category(), fmt::format("cannot follow the links of {}", path.string()));
}

}  // namespace

void write_file_atomically(const std::filesystem::path& link_or_file, std::string_view content, mode_t mode) {
  const std::filesystem::path path = link_target_of(link_or_file);
  // For /data/keys the template is /data/.keys.tmp-XXXXXX, and mkostemp fills in the X's in place.
  // It has to be the same folder because rename cannot cross file systems.
  std::string temp = (folder_of(path) / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw last_error("cannot create a temporary file beside", path);
  try {
    // mkostemp creates the file 0600; fchmod sets exactly `mode`, without the umask taking bits
    // away.
    if (::fchmod(fd.get(), mode) != 0) throw last_error("cannot set the mode of", temp);
    write_all(fd.get(), content, temp);
    // Flushed before the rename; otherwise a crash could leave the new name on incomplete content.
    if (::fsync(fd.get()) != 0) throw last_error("cannot flush", temp);
    if (!fd.close()) throw last_error("cannot close", temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw last_error("cannot replace", path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(folder_of(path));
}

std::optional<mode_t> loose_file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const mode_t mode = status.st_mode & 0777;
  // 0644 & 077 is 044, so 0644 is returned; 0600 & 077 is 0, so nothing is.
  if ((mode & 077) == 0) return std::nullopt;
  return mode;
}

std::optional<std::string> loose_mode_warning(const std::filesystem::path& path) {
  const auto mode = loose_file_mode(path);
  if (!mode) return std::nullopt;
  return fmt::format("{} 的权限为 {:04o}，其他用户可以访问；下次保存时改为 0600", path.string(), *mode);
}

bool create_file_exclusive(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    // O_EXCL makes the check and the creation one step. Past this point the file is this call's
    // own, which is why the handler below may unlink it.
    if (errno == EEXIST) return false;
    throw last_error("cannot create", path);
  }
  try {
    write_all(fd.get(), content, path);
    if (::fsync(fd.get()) != 0) throw last_error("cannot flush", path);
    if (!fd.close()) throw last_error("cannot close", path);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  sync_folder(folder_of(path));
  return true;
}

std::filesystem::path copy_aside(const std::filesystem::path& path, const std::string& tag) {
  const std::string content = read_regular_file(path, kMaxCopiedAsideBytes);

  // A file copied aside before and left as it was (entries that refuse to
  // write it see it at every start) keeps its one copy.
  const std::string prefix = fmt::format("{}.{}-", path.filename().string(), tag);
  std::error_code listing;
  for (const auto& entry : std::filesystem::directory_iterator(folder_of(path), listing)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0 || !entry.is_regular_file()) continue;
    std::error_code size_error;
    // The size is compared first, so that only candidates of equal length are read. One that
    // cannot be read is passed over.
    if (entry.file_size(size_error) != content.size() || size_error) continue;
    try {
      if (read_regular_file(entry.path(), content.size()) == content) return entry.path();
    } catch (const std::exception&) {
    }
  }

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = fmt::format("{}.{}-{}", path.filename().string(), tag, stamp);
  // Owner-only: the file may hold keys in clear.
  std::filesystem::path target = folder_of(path) / base;
  // The creation itself tests whether the name is free, so another process cannot slip in between.
  // Taken names lead to "<base>-2", then "<base>-3"; these also start with `prefix`, so a later
  // call finds them.
  for (int counter = 2; !create_file_exclusive(target, content, 0600); ++counter)
    target = folder_of(path) / fmt::format("{}-{}", base, counter);
  return target;
}

}  // namespace campaign_desk
