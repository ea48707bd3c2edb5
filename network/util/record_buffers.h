// The buffers OpenSSL keeps its TLS records in, taken from a small cache per thread.
//
// Connections free their record buffers while idle (SSL_MODE_RELEASE_BUFFERS), so an idle
// connection holds none; a busy one would otherwise ask the heap for a fresh block of some
// 16 KiB for every record it reads or writes and give it back right after. With the cache, a
// loop thread keeps a few such blocks and hands them to whichever of its connections needs one
// next, so records are read into and written from the loop's own buffers. Every other block
// OpenSSL asks for goes to the heap as before.
#pragma once

#include <cstddef>

namespace lumiqo::tls {

// Routes OpenSSL's allocations through the cache. Works only before OpenSSL has allocated
// anything in the process (it is called while the engine library loads); false when it is too
// late, and then nothing changes.
bool installRecordBufferCache();
// Whether OpenSSL allocates through the cache in this process.
bool recordBufferCacheInstalled();

namespace record_buffers {
// The allocation functions the cache gives OpenSSL (usable on their own, as the tests do).
void* allocate(std::size_t size);
void* reallocate(void* block, std::size_t size);
void release(void* block);
// Blocks the calling thread keeps for its next records.
std::size_t keptOnThisThread();
// At most this many blocks are kept per thread; each holds a record of up to kRecordBlockSize.
inline constexpr std::size_t kKeptPerThread = 16;
inline constexpr std::size_t kRecordBlockSize = 20 * 1024 - 16;
}  // namespace record_buffers

}  // namespace lumiqo::tls
