// The allocator as the player sets it up. Large blocks: once the threshold
// is fixed, a block of kLargeBlockBytes or more that the heaps have no free
// room for is a mapping of its own, given back when freed, also after a
// much larger block was freed (left to itself glibc raises its threshold to
// the size of each mapped block freed and from then on grows its heaps for
// everything smaller). Free pages in the middle of a heap, which freeing
// never gives back, go back while the returner runs; it stops at once.
#include "platform/allocator.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.h"

namespace korvo {
namespace {

// Bytes in mappings of their own, as the allocator counts them.
size_t MappedBytes() { return mallinfo2().hblkhd; }

// Resident anonymous memory of this process, from /proc/self/status.
long ResidentAnonKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "RssAnon:") {
      long kb = -1;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return -1;
}

void* volatile kept = nullptr;

// A sanitizer brings an allocator of its own, which the C library's
// settings do not reach, whatever mallopt answers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
#else
constexpr bool kSanitizerAllocator = false;
#endif

bool OwnAllocatorInUse() { return !kSanitizerAllocator && SetUpAllocator(); }

TEST(AllocatorTest, LargeBlocksStayMappingsOfTheirOwn) {
  if (!OwnAllocatorInUse()) GTEST_SKIP() << "the C library's allocator is replaced in this build";
  const size_t sizes[] = {8 * kLargeBlockBytes, 8u << 20, 8 * kLargeBlockBytes, 4 * kLargeBlockBytes};
  for (const size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    const size_t before = MappedBytes();
    void* block = std::malloc(bytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5a, bytes);
    kept = block;  // not optimised away
    EXPECT_GE(MappedBytes(), before + bytes);
    std::free(block);
    EXPECT_EQ(MappedBytes(), before);  // a mapping goes back at once
  }
}

TEST(AllocatorTest, FreePagesInTheMiddleOfAHeapGoBackWhileTheReturnerRuns) {
  if (!OwnAllocatorInUse()) GTEST_SKIP() << "the C library's allocator is replaced in this build";
  constexpr size_t kBlock = 4096;
  constexpr size_t kBlocks = 8192;  // 32 MiB of small blocks, below the threshold
  constexpr long kFreedKb = static_cast<long>(kBlock * kBlocks / 1024);
  std::vector<void*> blocks;
  blocks.reserve(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    void* block = std::malloc(kBlock);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x33, kBlock);
    blocks.push_back(block);
  }
  // A block above them keeps the freed room from being the heap's top,
  // which freeing alone would give back.
  void* above = std::malloc(kBlock);
  ASSERT_NE(above, nullptr);
  std::memset(above, 0x44, kBlock);
  kept = above;
  const long full = ResidentAnonKb();
  ASSERT_GT(full, kFreedKb);
  for (void* block : blocks) std::free(block);
  // Watched for a few of the returner's 20 ms periods: pages that went back
  // without it would show within them.
  constexpr std::chrono::milliseconds kWithoutTheReturner{60};
  EXPECT_TRUE(test::HoldsFor([&] { return ResidentAnonKb() > full - kFreedKb / 2; }, kWithoutTheReturner))
      << "freeing alone keeps the pages";

  CFreePageReturner returner;
  ASSERT_TRUE(returner.Start(20));
  EXPECT_FALSE(returner.Start(20)) << "already running";
  const bool returned = test::WaitFor([&] { return ResidentAnonKb() < full - kFreedKb / 2; });
  EXPECT_TRUE(returned) << "resident " << ResidentAnonKb() << " kB, " << full << " kB before the free";
  returner.Stop();
  std::free(above);

  // A long period is not waited out by Stop.
  ASSERT_TRUE(returner.Start(60000));
  const auto start = std::chrono::steady_clock::now();
  returner.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korvo
