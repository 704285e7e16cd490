#include "tests/fake_firmware/fake_platform.h"

extern "C" {
// 16 MiB unless a test says otherwise.
uint8_t payload_size_word[4] = {0x00, 0x00, 0x00, 0x01};
}

namespace quarn::fake {

void set_payload_size(uint32_t size) {
    for (int i = 0; i < 4; ++i) payload_size_word[i] = static_cast<uint8_t>(size >> (8 * i));
}

}  // namespace quarn::fake
