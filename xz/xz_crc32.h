// CRC-32 (reflected, polynomial 0xEDB88320) over the caller's crc32_table.
// Headers, block headers and the index are short and use the byte-wise form;
// block contents use the eight-table form, whose seven extra tables the
// decoder lays in scratch memory of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xz {

// The running remainder of a CRC-32 starts at 0 and is complemented inside,
// so the result of one call can be passed to the next.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length);

// Tables 1 to 7 of the eight-table form, derived from crc32_table.
struct crc32_wide_tables {
    uint32_t table[7][256];
};
static_assert(sizeof(crc32_wide_tables) == 7 * 1024);

void crc32_build_wide(crc32_wide_tables& wide);
uint32_t crc32_update_wide(const crc32_wide_tables& wide, uint32_t crc,
                           const uint8_t* data, size_t length);

// One step of the eight-table form over eight bytes: lo holds the first
// four as a little-endian word already folded into the complemented
// remainder, hi the next four. Returns the complemented remainder after
// them: each byte goes through the table that advances it to the end.
inline uint32_t crc32_wide_step(const crc32_wide_tables& wide, const uint32_t* table0,
                                uint32_t lo, uint32_t hi) {
    const auto& t = wide.table;
    return t[6][lo & 0xff] ^ t[5][(lo >> 8) & 0xff] ^ t[4][(lo >> 16) & 0xff] ^
           t[3][lo >> 24] ^ t[2][hi & 0xff] ^ t[1][(hi >> 8) & 0xff] ^
           t[0][(hi >> 16) & 0xff] ^ table0[hi >> 24];
}

// Words are read whole where the data is 4-byte aligned and the machine
// little-endian (the image's case); elsewhere byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool crc32_word_loads = true;
#else
inline constexpr bool crc32_word_loads = false;
#endif
using crc32_aliased_word [[gnu::may_alias]] = uint32_t;

inline bool crc32_words_aligned(const uint8_t* data) {
    return crc32_word_loads && (reinterpret_cast<uintptr_t>(data) & 3) == 0;
}

}  // namespace xz
