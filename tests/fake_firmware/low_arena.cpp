/*
 * Reserves one anonymous mapping that ends at or below 4 GiB and hands out pieces of it in rising
 * order. Pages start zeroed and no piece is given out twice, which is why allocate need not clear
 * anything.
 */
#include "tests/fake_firmware/low_arena.h"

#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace quarn::fake {
namespace {

constexpr uintptr_t four_gib = uintptr_t{1} << 32;

void* map_low(size_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_32BIT
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + size <= four_gib) return p;
    if (p != MAP_FAILED) munmap(p, size);
#endif
    // Without MAP_32BIT, ask for low addresses by hint and check.
    for (uintptr_t hint = 0x10000000; hint + size <= four_gib; hint += 0x10000000) {
        // Without MAP_FIXED the address is only a hint and the kernel may choose another, so the
        // result is checked and unmapped if it ends too high.
        void* q = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (q == MAP_FAILED) continue;
        if (reinterpret_cast<uintptr_t>(q) + size <= four_gib) return q;
        munmap(q, size);
    }
    std::fprintf(stderr, "fake firmware: no memory below 4 GiB\n");
    std::abort();
}

}  // namespace

low_arena::low_arena(size_t size) : base_(static_cast<uint8_t*>(map_low(size))), size_(size) {}

// The shadow of poisoned ranges outlives the mapping: clear it first.
low_arena::~low_arena() {
    // Clearing up to used_ covers every block handed out.
    unpoison(base_, used_);
    munmap(base_, size_);
}

void low_arena::poison(void* address, size_t size) {
    (void)address;
    (void)size;
    ASAN_POISON_MEMORY_REGION(address, size);
}

void low_arena::unpoison(void* address, size_t size) {
    (void)address;
    (void)size;
    ASAN_UNPOISON_MEMORY_REGION(address, size);
}

void* low_arena::allocate(size_t size, size_t alignment) {
    // Rounds up to the alignment, which must be a power of two: used_ 13 with alignment 8 gives
    // 16.
    size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    // Subtracting instead of adding keeps a huge size from wrapping round.
    if (start > size_ || size > size_ - start) {
        std::fprintf(stderr, "fake firmware: low arena exhausted\n");
        std::abort();
    }
    used_ = start + size;
    return base_ + start;
}

bool low_arena::contains(const void* address, size_t size) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    // The earlier tests keep both subtractions from going below zero. The whole arena counts,
    // including what is not yet allocated.
    return a >= base() && a - base() <= size_ && size <= size_ - (a - base());
}

}  // namespace quarn::fake
