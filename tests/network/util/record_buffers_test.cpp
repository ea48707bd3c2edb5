#include "network/util/record_buffers.h"

#include <openssl/crypto.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace lumiqo::tls;
using namespace lumiqo::tls::record_buffers;

namespace {

constexpr std::size_t kRecord = 16 * 1024 + 300;  // what a record buffer asks for

TEST(RecordBuffers, OpenSslAllocatesThroughTheCache) {
  // Installed while the engine library loaded, before anything used OpenSSL.
  EXPECT_TRUE(recordBufferCacheInstalled());
  void* block = OPENSSL_malloc(kRecord);
  ASSERT_NE(block, nullptr);
  OPENSSL_free(block);
  EXPECT_GE(keptOnThisThread(), 1u);
  void* again = OPENSSL_zalloc(kRecord);
  EXPECT_EQ(again, block) << "OpenSSL's next record block is the one it gave back";
  OPENSSL_free(again);
}

TEST(RecordBuffers, ARecordBlockIsUsedAgainByTheNextRecordOfTheThread) {
  std::vector<void*> drained;  // a known start: the thread keeps nothing
  while (keptOnThisThread() > 0) drained.push_back(allocate(kRecord));
  void* first = allocate(kRecord);
  std::memset(first, 0xAB, kRecord);
  release(first);
  EXPECT_EQ(keptOnThisThread(), 1u);
  void* second = allocate(kRecord - 100);
  EXPECT_EQ(second, first) << "the kept block serves the next record";
  EXPECT_EQ(keptOnThisThread(), 0u);
  release(second);
  for (void* block : drained) release(block);
}

TEST(RecordBuffers, OtherSizesGoToTheHeapAndReallocationKeepsTheBytes) {
  struct Case {
    const char* what;
    std::size_t from;
    std::size_t to;
  };
  const Case cases[] = {
      {"small grows small", 40, 400},
      {"small grows into a record", 100, kRecord},
      {"record grows past a record block", kRecord, kRecordBlockSize + 4096},
      {"record shrinks in place", kRecord, 200},
      {"large shrinks into a record", 64 * 1024, kRecord},
  };
  for (const auto& c : cases) {
    const std::size_t kept = keptOnThisThread();
    auto* block = static_cast<unsigned char*>(allocate(c.from));
    ASSERT_NE(block, nullptr) << c.what;
    for (std::size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(reallocate(block, c.to));
    ASSERT_NE(moved, nullptr) << c.what;
    const std::size_t same = std::min(c.from, c.to);
    bool intact = true;
    for (std::size_t i = 0; i < same; ++i) intact = intact && moved[i] == static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(intact) << c.what;
    std::memset(moved, 1, c.to);  // all of it is the caller's
    release(moved);
    EXPECT_LE(keptOnThisThread(), std::min(kept + 1, kKeptPerThread)) << c.what;
  }
  EXPECT_EQ(reallocate(allocate(10), 0), nullptr);
  release(nullptr);
}

TEST(RecordBuffers, EachThreadKeepsABoundedNumberAndBlocksMayEndOnAnotherThread) {
  std::vector<void*> made;
  std::thread maker([&] {
    for (std::size_t i = 0; i < kKeptPerThread + 8; ++i) made.push_back(allocate(kRecord));
  });
  maker.join();  // the maker's cache ends with its thread; its blocks are still good
  std::size_t keptBefore = 0;
  std::thread taker([&] {
    keptBefore = keptOnThisThread();
    for (void* block : made) {
      std::memset(block, 2, kRecord);
      release(block);
    }
    EXPECT_EQ(keptOnThisThread(), kKeptPerThread) << "the rest went back to the heap";
  });
  taker.join();
  EXPECT_EQ(keptBefore, 0u);
}

}  // namespace
