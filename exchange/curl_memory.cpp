/*
 * Gives libcurl an allocator that wipes blocks on release. The replacements draw on the same
 * malloc heap, so a block from any of them can be passed to wiping_free.
 */
#include "exchange/curl_memory.h"

#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace campaign_desk {
namespace {

void wiping_free(void* block) {
  if (!block) return;
  OPENSSL_cleanse(block, malloc_usable_size(block));
  std::free(block);
}

// Never grown in place: the old block is wiped when it moves.
void* wiping_realloc(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  const std::size_t held = malloc_usable_size(block);
  // A shrinking block stays where it is, and its tail is wiped with the rest when it is freed.
  if (size <= held && size != 0) return block;
  void* moved = std::malloc(size == 0 ? 1 : size);
  // As with realloc, a failure leaves the old block intact and still owned by the caller.
  if (!moved) return nullptr;
  std::memcpy(moved, block, held < size ? held : size);
  wiping_free(block);
  return moved;
}

char* wiping_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

void init_curl_with_wiping_memory(long flags) {
  curl_global_init_mem(flags, &std::malloc, &wiping_free, &wiping_realloc, &wiping_strdup, &std::calloc);
}

}  // namespace campaign_desk
