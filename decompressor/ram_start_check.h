// The RAM-start check: the boot head's guess at the start of RAM, corrected
// against the memory nodes of the device tree that the boot loader passed.
//
// It runs before the global offset table is fixed up, before BSS is cleared
// and with caches off, so it uses no globals, reaches its string literals
// relative to the program counter and calls only device_tree_is_readable,
// then fdt_path_offset, fdt_getprop, fdt_next_node and strcmp on a tree that
// walk let through. It changes nothing but its own stack.
#pragma once

#include <cstdint>

#include <libfdt.h>

extern "C" {
// The start of RAM to use as kernel_base. candidate is the running address
// rounded down to 128 MiB; tree is the boot loader's r2 (a device tree, an
// ATAG list or 0). The candidate comes back unchanged whenever the tree
// gives no usable description of memory.
uint32_t validate_ram_start(uint32_t candidate, uintptr_t tree);

// A value of count (1 or 2) big-endian cells, high cell first.
uint64_t read_cell_value(const fdt32_t* cells, uint32_t count);

// The first cell of the root property name, or 1 when the root, the
// property or a whole cell of it is missing.
uint32_t root_cell_count(const void* tree, const char* name);
}
