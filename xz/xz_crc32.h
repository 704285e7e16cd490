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

}  // namespace xz
