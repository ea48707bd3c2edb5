#include "network/util/record_buffers.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace lumiqo::tls {

namespace record_buffers {

namespace {

// Every block starts with this header, which keeps the caller's part 16-byte aligned.
struct alignas(16) Header {
  std::size_t capacity;  // what the caller may use
  bool kept;             // a record block, which goes back to a thread's cache
};
static_assert(sizeof(Header) == 16);

// Record buffers are a little over 16 KiB (a record's plain text, its header and the cipher's
// overhead); blocks of that order are served from the cache.
constexpr std::size_t kRecordFrom = 16 * 1024;

// Trivially destructible, so a block freed while the thread ends (by a destructor that runs
// after the guard's) still finds a valid cache: it is then given back to the heap.
struct ThreadCache {
  void* blocks[kKeptPerThread];
  std::size_t count;
  bool gone;
};
thread_local ThreadCache cache{};

// Gives the thread's blocks back when it ends; made when the thread first keeps a block.
struct CacheGuard {
  CacheGuard() = default;
  CacheGuard(const CacheGuard&) = delete;
  CacheGuard& operator=(const CacheGuard&) = delete;
  ~CacheGuard() {
    while (cache.count > 0) std::free(static_cast<Header*>(cache.blocks[--cache.count]) - 1);
    cache.gone = true;
  }
};
void ensureGuard() {
  thread_local CacheGuard guard;
  (void)guard;
}

Header* headerOf(void* block) { return static_cast<Header*>(block) - 1; }

void* userPart(Header* header) { return header + 1; }

void* heapBlock(std::size_t size, bool kept) {
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) return nullptr;
  header->capacity = size;
  header->kept = kept;
  return userPart(header);
}

}  // namespace

void* allocate(std::size_t size) {
  if (size < kRecordFrom || size > kRecordBlockSize) return heapBlock(size, false);
  ensureGuard();
  if (!cache.gone && cache.count > 0) return cache.blocks[--cache.count];
  return heapBlock(kRecordBlockSize, true);
}

void release(void* block) {
  if (block == nullptr) return;
  Header* header = headerOf(block);
  if (header->kept && !cache.gone && cache.count < kKeptPerThread) {
    ensureGuard();
    cache.blocks[cache.count++] = block;
    return;
  }
  std::free(header);
}

void* reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  if (size == 0) {
    release(block);
    return nullptr;
  }
  Header* header = headerOf(block);
  if (size <= header->capacity && (header->kept || size >= header->capacity / 2)) return block;
  if (!header->kept && (size < kRecordFrom || size > kRecordBlockSize)) {
    auto* grown = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
    if (grown == nullptr) return nullptr;
    grown->capacity = size;
    return userPart(grown);
  }
  void* moved = allocate(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, header->capacity < size ? header->capacity : size);
  release(block);
  return moved;
}

std::size_t keptOnThisThread() { return cache.gone ? 0 : cache.count; }

}  // namespace record_buffers

namespace {

void* cryptoMalloc(std::size_t size, const char*, int) { return record_buffers::allocate(size); }
void* cryptoRealloc(void* block, std::size_t size, const char*, int) { return record_buffers::reallocate(block, size); }
void cryptoFree(void* block, const char*, int) { record_buffers::release(block); }

bool& installedFlag() {
  static bool installed = false;
  return installed;
}

}  // namespace

bool installRecordBufferCache() {
  if (installedFlag()) return true;
  installedFlag() = CRYPTO_set_mem_functions(cryptoMalloc, cryptoRealloc, cryptoFree) == 1;
  return installedFlag();
}

bool recordBufferCacheInstalled() { return installedFlag(); }

}  // namespace lumiqo::tls
