#include "xz/bcj_arm.h"

#include "xz/xz_decoder.h"

namespace xz {

namespace {

// A little-endian word of the filtered data at offset `at`: a BL (condition
// "always", top byte 0xEB) had its target made absolute by the encoder; the
// branch offset counts from the instruction plus 8 (the pipeline). Only the
// low 24 bits of the difference are kept, so the opcode bits that the shift
// brings in do not matter.
inline uint32_t convert_word(uint32_t word, uint32_t at) {
    if ((word >> 24) != 0xEB) return word;
    return 0xEB000000u | (((word << 2) - (at + 8)) >> 2 & 0x00FFFFFFu);
}

}  // namespace

void bcj_arm_decode(uint8_t* data, size_t length, uint32_t start) {
    const size_t words = length & ~size_t{3};
    for (size_t i = 0; i < words; i += 4) {
        uint8_t* w = data + i;
        if (w[3] != 0xEB) continue;
        const uint32_t word = convert_word(
            uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24,
            start + static_cast<uint32_t>(i));
        w[0] = static_cast<uint8_t>(word);
        w[1] = static_cast<uint8_t>(word >> 8);
        w[2] = static_cast<uint8_t>(word >> 16);
    }
}

uint32_t bcj_arm_decode_crc32(const crc32_wide_tables& wide, uint32_t crc, uint8_t* data,
                              size_t length, uint32_t start) {
    if (!crc32_words_aligned(data)) {
        bcj_arm_decode(data, length, start);
        return crc32_update_wide(wide, crc, data, length);
    }
    // Eight bytes a step: each word is converted in place (rewritten only
    // when it is a BL) and goes into the remainder as converted.
    auto* words = reinterpret_cast<crc32_aliased_word*>(data);
    const size_t steps = length / 8;
    crc = ~crc;
    for (size_t i = 0; i < steps; ++i, words += 2, start += 8) {
        uint32_t lo = words[0];
        uint32_t hi = words[1];
        if ((lo >> 24) == 0xEB) words[0] = lo = convert_word(lo, start);
        if ((hi >> 24) == 0xEB) words[1] = hi = convert_word(hi, start + 4);
        crc = crc32_wide_step(wide, crc32_table, crc ^ lo, hi);
    }
    const size_t done = steps * 8;
    bcj_arm_decode(data + done, length - done, start);
    return crc32_update_wide(wide, ~crc, data + done, length - done);
}

}  // namespace xz
