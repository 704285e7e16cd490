// A bounded walk over a flattened device tree from outside, made before any
// libfdt call sees it. libfdt trusts the lengths it reads: a property length
// word that points back at its own tag makes its tag walk stand still, and a
// reservation map without its terminating entry makes it copy almost 4 GiB.
// A tree this walk refuses is a tree that cannot be read.
//
// The walk uses no globals and calls nothing, so the boot head can run it
// before the global offset table is fixed up; it is ARMv4 code without
// division. It only reads the tree, and never past its header's total size.
#pragma once

#include <cstdint>

extern "C" {
// True when the tree at this address can be handed to libfdt: 8-byte
// aligned (libfdt refuses anything else); a header with the magic, a
// version libfdt reads and every block inside the total size, which lies
// inside size_limit and does not wrap the address space; a reservation map
// whose terminating entry (size 0) lies inside its own block; and a
// structure block whose tags, node names and property values all lie inside
// it, each tag ahead of the one before, up to its end tag, with every
// property name inside the strings block.
bool device_tree_is_readable(const void* tree, uint32_t size_limit);
}
