// Memory below 4 GiB for the fake firmware: one mapping, handed out by a
// bump pointer and never reused, so that a stale pointer never aliases a
// newer block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::fake {

class low_arena {
public:
    explicit low_arena(size_t size);
    ~low_arena();
    low_arena(const low_arena&) = delete;
    low_arena& operator=(const low_arena&) = delete;

    // Zeroed memory; aborts the test program when the arena is used up.
    void* allocate(size_t size, size_t alignment);
    bool contains(const void* address, size_t size) const;
    // Under AddressSanitizer, marks a range as not to be touched, or again
    // as usable; elsewhere these do nothing.
    static void poison(void* address, size_t size);
    static void unpoison(void* address, size_t size);
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(base_); }
    size_t size() const { return size_; }

private:
    uint8_t* base_;
    size_t size_;
    size_t used_ = 0;
};

}  // namespace quarn::fake
