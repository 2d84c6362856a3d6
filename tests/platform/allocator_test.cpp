// The allocator's large blocks: once the threshold is fixed, a block of
// kLargeBlockBytes or more that the heaps have no free room for is a mapping
// of its own, given back when freed, also after a much larger block was
// freed. Left to itself glibc raises its threshold to the size of each
// mapped block freed and from then on grows its heaps for everything
// smaller.
#include "platform/allocator.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace korvo {
namespace {

// Bytes in mappings of their own, as the allocator counts them.
size_t MappedBytes() { return mallinfo2().hblkhd; }

void* volatile kept = nullptr;

TEST(AllocatorTest, LargeBlocksStayMappingsOfTheirOwn) {
  if (!FixLargeBlockThreshold()) GTEST_SKIP() << "the C library's allocator is replaced in this build";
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

}  // namespace
}  // namespace korvo
