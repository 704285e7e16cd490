#include "runtime/device_tree_check.h"

namespace {

constexpr uint32_t tree_magic = 0xd00dfeed;
constexpr uint32_t tag_begin_node = 1;
constexpr uint32_t tag_end_node = 2;
constexpr uint32_t tag_property = 3;
constexpr uint32_t tag_nop = 4;
constexpr uint32_t tag_end = 9;
// The versions libfdt reads: from 2 on, and trees whose last compatible
// version is at most 17.
constexpr uint32_t first_version = 2;
constexpr uint32_t last_version = 17;
// libfdt's offsets are ints.
constexpr uint32_t largest_total = 0x7fffffff;
constexpr uint32_t reservation_entry_size = 16;

// Header fields, by byte offset.
constexpr uint32_t header_total_size = 4;
constexpr uint32_t header_off_struct = 8;
constexpr uint32_t header_off_strings = 12;
constexpr uint32_t header_off_reservations = 16;
constexpr uint32_t header_version = 20;
constexpr uint32_t header_last_compatible = 24;
constexpr uint32_t header_size_strings = 32;
constexpr uint32_t header_size_struct = 36;

// Byte by byte: the tree may lie at any alignment in memory that the
// processor may not read a word from.
uint32_t read_be32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The size of the header of this version, as libfdt counts it.
uint32_t header_size(uint32_t version) {
    if (version <= 2) return 32;
    if (version <= 16) return 36;
    return 40;
}

// [offset, offset + size) lies inside [0, limit), without wrapping.
bool inside(uint32_t offset, uint32_t size, uint32_t limit) {
    return offset <= limit && size <= limit - offset;
}

// The end of the reservation map's block: the first block that starts at
// or above it, or the tree's end.
uint32_t reservation_block_end(uint32_t reservations, uint32_t off_struct, uint32_t off_strings,
                               uint32_t total) {
    uint32_t end = total;
    if (off_struct >= reservations && off_struct < end) end = off_struct;
    if (off_strings >= reservations && off_strings < end) end = off_strings;
    return end;
}

bool reservations_terminated(const uint8_t* tree, uint32_t offset, uint32_t end) {
    for (;;) {
        if (!inside(offset, reservation_entry_size, end)) return false;
        const uint8_t* entry = tree + offset;
        if ((read_be32(entry + 8) | read_be32(entry + 12)) == 0) return true;
        offset += reservation_entry_size;
    }
}

uint32_t align4(uint32_t offset) { return (offset + 3) & ~uint32_t{3}; }

// Property names in the strings block. A name is good when a NUL follows
// it inside the block: every offset up to a NUL found once is good, so each
// byte is looked at once at most, and only where names point.
struct strings_block {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t good_below;  // offsets below this are followed by a NUL
};

bool name_terminated(strings_block& strings, uint32_t name) {
    if (name >= strings.size) return false;
    if (name < strings.good_below) return true;
    uint32_t at = name;
    while (at < strings.size && strings.bytes[at] != 0) ++at;
    if (at == strings.size) return false;
    strings.good_below = at + 1;
    return true;
}

// Walks the structure block of size bytes from its first tag to its end
// tag.
bool structure_readable(const uint8_t* block, uint32_t size, uint32_t version, strings_block& strings) {
    uint32_t offset = 0;
    for (;;) {
        if (!inside(offset, 4, size)) return false;
        const uint32_t tag = read_be32(block + offset);
        offset += 4;
        if (tag == tag_begin_node) {
            while (offset < size && block[offset] != 0) ++offset;
            if (offset == size) return false;
            offset = align4(offset + 1);
        } else if (tag == tag_property) {
            if (!inside(offset, 8, size)) return false;
            const uint32_t length = read_be32(block + offset);
            const uint32_t name = read_be32(block + offset + 4);
            offset += 8;
            // Trees before version 16 align values of 8 bytes or more to 8.
            if (version < 16 && length >= 8 && (offset & 7) != 0) offset += 4;
            if (!inside(offset, length, size)) return false;
            if (!name_terminated(strings, name)) return false;
            offset = align4(offset + length);
        } else if (tag == tag_end) {
            return true;
        } else if (tag != tag_end_node && tag != tag_nop) {
            return false;
        }
    }
}

}  // namespace

extern "C" bool device_tree_is_readable(const void* tree, uint32_t size_limit) {
    const auto address = reinterpret_cast<uintptr_t>(tree);
    if (address == 0 || (address & 7) != 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(tree);
    if (read_be32(bytes) != tree_magic) return false;

    const uint32_t total = read_be32(bytes + header_total_size);
    const uint32_t version = read_be32(bytes + header_version);
    if (version < first_version || read_be32(bytes + header_last_compatible) > last_version) return false;
    const uint32_t header = header_size(version);
    if (total < header || total > largest_total || total > size_limit) return false;
    if (total - 1 > ~uintptr_t{0} - address) return false;

    const uint32_t off_struct = read_be32(bytes + header_off_struct);
    const uint32_t off_strings = read_be32(bytes + header_off_strings);
    const uint32_t reservations = read_be32(bytes + header_off_reservations);
    if (off_struct < header || off_struct > total || off_strings < header || off_strings > total ||
        reservations < header || reservations > total)
        return false;
    // Before version 17 the structure block has no size field, and before
    // version 3 the strings block none: they reach to the tree's end.
    const uint32_t struct_size = version >= 17 ? read_be32(bytes + header_size_struct) : total - off_struct;
    const uint32_t strings_size = version >= 3 ? read_be32(bytes + header_size_strings) : total - off_strings;
    if (!inside(off_struct, struct_size, total) || !inside(off_strings, strings_size, total)) return false;

    if (!reservations_terminated(bytes, reservations,
                                 reservation_block_end(reservations, off_struct, off_strings, total)))
        return false;

    strings_block strings = {bytes + off_strings, strings_size, 0};
    return structure_readable(bytes + off_struct, struct_size, version, strings);
}
