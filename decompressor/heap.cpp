#include "heap.h"

extern "C" {

uintptr_t heap_start;
uintptr_t heap_end;
uintptr_t heap_next;
int32_t heap_live_count;

void* heap_alloc(int32_t size) {
    if (size < 0) return nullptr;
    if (heap_next == 0) heap_next = heap_start;
    const uintptr_t block = (heap_next + 7) & ~uintptr_t{7};
    const uintptr_t top = block + static_cast<uintptr_t>(size);
    // The block may not end exactly at heap_end, and a top that wrapped
    // round the address space is below block.
    if (top < block || !(top < heap_end)) return nullptr;
    heap_next = top;
    ++heap_live_count;
    return reinterpret_cast<void*>(block);
}

void heap_free(void*) {
    if (--heap_live_count == 0) heap_next = heap_start;
}

}  // extern "C"
