// The ARM branch-conversion filter, decoding direction. The encoder turned
// the target of every BL instruction into an absolute address; this turns
// them back into offsets from the instruction, in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xz {

// Converts the BL words of data[0, length). start is the offset of data[0]
// from the start of the filtered data (the block's first byte); it must be a
// multiple of 4. Bytes of a final partial word are left alone.
void bcj_arm_decode(uint8_t* data, size_t length, uint32_t start);

}  // namespace xz
