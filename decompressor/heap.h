// The boot heap: a bump allocator over boot_heap without block headers.
// Memory comes back only all at once, when every block handed out has been
// returned. The XZ decoder takes all of its working memory from here.
#pragma once

#include <cstdint>

extern "C" {
// Bounds of boot_heap, set by unpack_kernel; the bump pointer (0 until the
// first allocation) and the number of blocks not yet returned. They live in
// BSS and are reached through the global offset table.
extern uintptr_t heap_start;
extern uintptr_t heap_end;
extern uintptr_t heap_next;
extern int32_t heap_live_count;

// A block of size bytes aligned to 8, or null. Blocks are not cleared.
void* heap_alloc(int32_t size);
// Returns one block; the address itself is not used.
void heap_free(void* block);
}
