#include "exchange/crypto/locked_bytes.h"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/diag_log.h"
#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::crypto {
namespace {

// The bytes this process has locked now (VmLck), or -1 when unknown.
long long locked_bytes_now() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::stoll(line.substr(6)) * 1024;  // "VmLck:   123 kB"
  }
  return -1;
}

std::string memlock_limit_text() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return "unknown";
  if (limit.rlim_cur == RLIM_INFINITY) return "unlimited";
  return fmt::format("{} bytes", static_cast<unsigned long long>(limit.rlim_cur));
}

// libsodium locks what it allocates but says nothing when the lock is
// refused (RLIMIT_MEMLOCK, 8 MiB by default, is passed at about a thousand
// accounts). The secret then still works, kept out of core dumps, but may be
// swapped to disk: worth one line, once per process.
void check_locked(const unsigned char* data, std::size_t size) {
  static std::once_flag reported;
  // Locking pages already locked is free of charge: this asks again only to
  // learn the answer libsodium dropped.
  if (::mlock(data, size) == 0) return;
  const int error = errno;
  std::call_once(reported, [&] {
    diag::logger("locked_memory")
        ->warn("secret memory could not be locked against swapping ({}): {} bytes locked, limit {} "
               "(RLIMIT_MEMLOCK); secrets beyond it may reach the swap. Raise the limit: LimitMEMLOCK= in the "
               "systemd unit (e.g. LimitMEMLOCK=64M), or ulimit -l in the shell that starts the program",
               std::generic_category().message(error), locked_bytes_now(), memlock_limit_text());
  });
}

}  // namespace

LockedBytes::LockedBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  ensure_sodium();
  data_ = static_cast<unsigned char*>(sodium_malloc(size));
  if (!data_) throw std::bad_alloc();
  sodium_memzero(data_, size);
  check_locked(data_, size);
}

LockedBytes::LockedBytes(std::string_view bytes) : LockedBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

LockedBytes::~LockedBytes() { release(); }

LockedBytes::LockedBytes(LockedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      sealed_(std::exchange(other.sealed_, false)) {}

LockedBytes& LockedBytes::operator=(LockedBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    sealed_ = std::exchange(other.sealed_, false);
  }
  return *this;
}

void LockedBytes::release() {
  if (!data_) return;
  if (sealed_) sodium_mprotect_readwrite(data_);
  sodium_free(data_);  // wipes before it unmaps
  data_ = nullptr;
  size_ = 0;
  sealed_ = false;
}

void LockedBytes::seal_access() {
  if (!data_ || sealed_) return;
  sodium_mprotect_noaccess(data_);
  sealed_ = true;
}

LockedBytes::Reading::Reading(const LockedBytes& bytes) : bytes_(bytes) {
  if (bytes_.data_ && bytes_.sealed_) sodium_mprotect_readonly(bytes_.data_);
}

LockedBytes::Reading::~Reading() {
  if (bytes_.data_ && bytes_.sealed_) sodium_mprotect_noaccess(bytes_.data_);
}

LockedBytes take_into_locked(std::string& clear) {
  LockedBytes locked{std::string_view(clear)};
  if (clear.capacity() > 0) sodium_memzero(clear.data(), clear.capacity());
  clear.clear();
  return locked;
}

}  // namespace campaign_desk::crypto
