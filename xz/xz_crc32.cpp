#include "xz/xz_crc32.h"

#include "xz/xz_decoder.h"

namespace xz {

namespace {

inline uint32_t crc32_byte(uint32_t crc, uint8_t byte) {
    return crc32_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = crc32_byte(crc, data[i]);
    return ~crc;
}

void crc32_build_wide(crc32_wide_tables& wide) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = crc32_table[i];
        for (uint32_t k = 0; k < 7; ++k) {
            r = crc32_table[r & 0xff] ^ (r >> 8);
            wide.table[k][i] = r;
        }
    }
}

uint32_t crc32_update_wide(const crc32_wide_tables& wide, uint32_t crc,
                           const uint8_t* data, size_t length) {
    crc = ~crc;
    const auto& t = wide.table;
    // Eight bytes a step: the remainder is folded into the first four, and
    // each byte goes through the table that advances it to the step's end.
    while (length >= 8) {
        const uint32_t lo = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                                   uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24);
        const uint32_t hi = uint32_t{data[4]} | uint32_t{data[5]} << 8 |
                            uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
        crc = t[6][lo & 0xff] ^ t[5][(lo >> 8) & 0xff] ^ t[4][(lo >> 16) & 0xff] ^
              t[3][lo >> 24] ^ t[2][hi & 0xff] ^ t[1][(hi >> 8) & 0xff] ^
              t[0][(hi >> 16) & 0xff] ^ crc32_table[hi >> 24];
        data += 8;
        length -= 8;
    }
    for (size_t i = 0; i < length; ++i) crc = crc32_byte(crc, data[i]);
    return ~crc;
}

}  // namespace xz
