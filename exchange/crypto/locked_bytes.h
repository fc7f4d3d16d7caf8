#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace campaign_desk::crypto {

// Bytes of a secret (a master key, a wallet key in hex) in libsodium's
// guarded allocation: pages locked against swapping and kept out of core
// dumps, a guard page on each side, and wiped when released. Move-only.
// When the pages cannot be locked (RLIMIT_MEMLOCK reached) the buffer still
// serves, and the diagnostic log says so once per process.
//
// A buffer may be closed to every access between uses (`seal_access`); it is
// then read only inside a `Reading` scope.
class LockedBytes {
 public:
  LockedBytes() = default;
  // `size` zero bytes.
  explicit LockedBytes(std::size_t size);
  // A copy of the bytes.
  explicit LockedBytes(std::string_view bytes);
  ~LockedBytes();
  LockedBytes(LockedBytes&& other) noexcept;
  LockedBytes& operator=(LockedBytes&& other) noexcept;
  LockedBytes(const LockedBytes&) = delete;
  LockedBytes& operator=(const LockedBytes&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // Closes the pages to every access until a Reading scope opens them.
  void seal_access();

  // Opens a sealed buffer for reading while it lives, then closes it again.
  // Scopes must not overlap on one buffer (the owner serialises them).
  class Reading {
   public:
    explicit Reading(const LockedBytes& bytes);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    const LockedBytes& bytes_;
  };

 private:
  void release();

  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool sealed_ = false;
};

// Copies a text that holds a secret into locked memory and wipes the text.
LockedBytes take_into_locked(std::string& clear);

}  // namespace campaign_desk::crypto
