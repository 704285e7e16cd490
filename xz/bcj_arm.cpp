#include "xz/bcj_arm.h"

namespace xz {

void bcj_arm_decode(uint8_t* data, size_t length, uint32_t start) {
    const size_t words = length & ~size_t{3};
    for (size_t i = 0; i < words; i += 4) {
        uint8_t* w = data + i;
        if (w[3] != 0xEB) continue;
        const uint32_t absolute =
            (uint32_t{w[0]} | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16) << 2;
        // The branch offset counts from the instruction plus 8 (the pipeline).
        const uint32_t offset = (absolute - (start + static_cast<uint32_t>(i) + 8)) >> 2;
        w[0] = static_cast<uint8_t>(offset);
        w[1] = static_cast<uint8_t>(offset >> 8);
        w[2] = static_cast<uint8_t>(offset >> 16);
    }
}

}  // namespace xz
