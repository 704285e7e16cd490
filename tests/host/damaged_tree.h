// Damage done on purpose to a well-formed flattened device tree, for tests
// of what reads trees from outside. The tree is given as its bytes, with
// room after its end for what unterminated_reservations() appends.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::test {

inline uint32_t tree_word(const uint8_t* tree, uint32_t offset) {
    return uint32_t{tree[offset]} << 24 | uint32_t{tree[offset + 1]} << 16 | uint32_t{tree[offset + 2]} << 8 |
           tree[offset + 3];
}

inline void set_tree_word(uint8_t* tree, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) tree[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The offset in the tree of the length word of the first property called
// name, or 0 when there is none.
inline uint32_t property_length_offset(const uint8_t* tree, const char* name) {
    const uint32_t structure = tree_word(tree, 8), strings = tree_word(tree, 12);
    const uint32_t end = structure + tree_word(tree, 36);
    for (uint32_t o = structure; o + 4 <= end;) {
        const uint32_t tag = tree_word(tree, o);
        o += 4;
        if (tag == 1) {
            o += static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(tree + o))) + 1;
        } else if (tag == 3) {
            const char* prop = reinterpret_cast<const char*>(tree + strings + tree_word(tree, o + 4));
            if (std::strcmp(prop, name) == 0) return o;
            o += 8 + tree_word(tree, o);
        } else if (tag == 9) {
            break;
        }
        o = (o + 3) & ~3u;
    }
    return 0;
}

// The property's length word becomes length: -12 points the tag walk back
// at the property's own tag.
inline void set_property_length(uint8_t* tree, const char* name, uint32_t length) {
    set_tree_word(tree, property_length_offset(tree, name), length);
}

// The reservation map moves behind every other block, one entry of 4 KiB
// at 0x48000000 long and without its terminating entry: it runs to the
// tree's end, which grows by that entry. Needs 16 bytes of room.
inline void unterminate_reservations(uint8_t* tree) {
    const uint32_t total = tree_word(tree, 4);
    set_tree_word(tree, total, 0);
    set_tree_word(tree, total + 4, 0x48000000);
    set_tree_word(tree, total + 8, 0);
    set_tree_word(tree, total + 12, 0x1000);
    set_tree_word(tree, 16, total);
    set_tree_word(tree, 4, total + 16);
}

}  // namespace quarn::test
