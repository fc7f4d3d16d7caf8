#include "exchange/crypto/locked_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

#include "exchange/crypto/sodium_init.h"

namespace campaign_desk::crypto {

LockedBytes::LockedBytes(std::size_t size) : size_(size) {
  if (size == 0) return;
  ensure_sodium();
  data_ = static_cast<unsigned char*>(sodium_malloc(size));
  if (!data_) throw std::bad_alloc();
  sodium_memzero(data_, size);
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
