/*
 * Keeps the load offset a test chose and logs each amount added; the 32-bit sum wraps, so adding
 * an offset and then its negation returns to 0.
 */
#include "efi_stub/global_offset_table.h"
#include "tests/fake_firmware/fake_platform.h"

namespace quarn::fake {

offset_table_state offset_table = {0x00a00000, 0, {}};

void reset_offset_table(uint32_t load_offset) { offset_table = {load_offset, 0, {}}; }

}  // namespace quarn::fake

extern "C" {

uint32_t image_load_offset() { return quarn::fake::offset_table.load_offset; }

void got_add(uint32_t amount) {
    quarn::fake::offset_table.added += amount;
    quarn::fake::offset_table.adds.push_back(amount);
}

}  // extern "C"
