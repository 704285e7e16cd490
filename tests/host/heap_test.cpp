// The boot heap: a bump allocator whose last byte is never handed out and
// whose memory comes back only when every block has been returned.
#include <gtest/gtest.h>

#include <cstdint>

#include "decompressor/heap.h"

namespace {

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override { reset(0); }
    // A 64 KiB heap starting `skew` bytes past an 8-byte boundary.
    void reset(uintptr_t skew) {
        heap_start = reinterpret_cast<uintptr_t>(arena) + skew;
        heap_end = heap_start + 0x10000;
        heap_next = 0;
        heap_live_count = 0;
    }
    alignas(8) unsigned char arena[0x10000 + 16];
};

TEST_F(HeapTest, NegativeRequestLeavesTheHeapAlone) {
    EXPECT_EQ(heap_alloc(-1), nullptr);
    EXPECT_EQ(heap_next, 0u);
    EXPECT_EQ(heap_live_count, 0);
}

TEST_F(HeapTest, LastByteIsNeverHandedOut) {
    EXPECT_EQ(heap_alloc(0x10000), nullptr);
    EXPECT_EQ(heap_live_count, 0);
    void* block = heap_alloc(0xffff);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block), heap_start);
    EXPECT_EQ(heap_live_count, 1);
    EXPECT_EQ(heap_alloc(0), nullptr);  // would end exactly at heap_end
}

TEST_F(HeapTest, BlocksAreEightByteAligned) {
    reset(3);
    auto first = reinterpret_cast<uintptr_t>(heap_alloc(5));
    EXPECT_EQ(first, (heap_start + 7) & ~uintptr_t{7});
    auto second = reinterpret_cast<uintptr_t>(heap_alloc(1));
    EXPECT_EQ(second, first + 8);
}

TEST_F(HeapTest, MemoryReturnsWhenTheLastBlockIsFreed) {
    void* a = heap_alloc(100);
    void* b = heap_alloc(100);
    heap_free(a);
    EXPECT_NE(heap_next, heap_start);
    heap_free(b);
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_next, heap_start);
    EXPECT_EQ(heap_alloc(8), a);
}

TEST_F(HeapTest, RequestThatWouldWrapTheAddressSpaceFails) {
    heap_start = UINTPTR_MAX - 64;
    heap_end = UINTPTR_MAX;
    EXPECT_EQ(heap_alloc(INT32_MAX), nullptr);
}

}  // namespace
