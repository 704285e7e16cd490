/*
 * Computes CRC-32 remainders either a byte at a time or eight bytes a step, with the same result
 * for the same data. The eight-byte form reads tables that must first be built from crc32_table,
 * so that table has to be filled before anything here runs.
 */
#include "xz/xz_crc32.h"

#include "xz/xz_decoder.h"

namespace xz {

namespace {

inline uint32_t crc32_byte(uint32_t crc, uint8_t byte) {
    return crc32_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
}

}  // namespace

// With length 0 the two complements cancel and crc comes back unchanged.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) crc = crc32_byte(crc, data[i]);
    return ~crc;
}

void crc32_build_wide(crc32_wide_tables& wide) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = crc32_table[i];
        for (uint32_t k = 0; k < 7; ++k) {
            // Advances r past one more zero byte, so table[k][i] is the effect of byte i with k +
            // 1 bytes after it.
            r = crc32_table[r & 0xff] ^ (r >> 8);
            wide.table[k][i] = r;
        }
    }
}

uint32_t crc32_update_wide(const crc32_wide_tables& wide, uint32_t crc,
                           const uint8_t* data, size_t length) {
    crc = ~crc;
    if (crc32_words_aligned(data)) {
        const auto* words = reinterpret_cast<const crc32_aliased_word*>(data);
        for (; length >= 8; length -= 8, words += 2)
            crc = crc32_wide_step(wide, crc32_table, crc ^ words[0], words[1]);
        // Fewer than 8 bytes are left here, so the next loop runs only for data that skipped the
        // word loads.
        data = reinterpret_cast<const uint8_t*>(words);
    }
    // Eight bytes a step, the remainder folded into the first four.
    for (; length >= 8; length -= 8, data += 8) {
        const uint32_t lo = uint32_t{data[0]} | uint32_t{data[1]} << 8 |
                            uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
        const uint32_t hi = uint32_t{data[4]} | uint32_t{data[5]} << 8 |
                            uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
        crc = crc32_wide_step(wide, crc32_table, crc ^ lo, hi);
    }
    // The last 0 to 7 bytes: a length of 20 takes two steps and leaves 4.
    for (size_t i = 0; i < length; ++i) crc = crc32_byte(crc, data[i]);
    return ~crc;
}

}  // namespace xz
