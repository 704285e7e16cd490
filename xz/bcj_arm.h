// The ARM branch-conversion filter, decoding direction. The encoder turned
// the target of every BL instruction into an absolute address; this turns
// them back into offsets from the instruction, in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xz/xz_crc32.h"

namespace xz {

// Converts the BL words of data[0, length). start is the offset of data[0]
// from the start of the filtered data (the block's first byte); it must be a
// multiple of 4. Bytes of a final partial word are left alone.
void bcj_arm_decode(uint8_t* data, size_t length, uint32_t start);

// The same conversion, and then the CRC-32 (eight-table form) of the
// converted bytes folded into crc, in one pass over the data: returns the
// new remainder as crc32_update_wide does.
uint32_t bcj_arm_decode_crc32(const crc32_wide_tables& wide, uint32_t crc, uint8_t* data,
                              size_t length, uint32_t start);

}  // namespace xz
