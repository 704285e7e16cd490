// Debian's libfdt reaches __stack_chk_guard through the image's global
// offset table, which holds link addresses until the decompressor fixes it
// up. The EFI stub runs before that, so it gives the table running
// addresses while it may call libfdt and link addresses again before it
// returns to the firmware or hands over to the decompressor, whose fix-up
// then adjusts every word exactly once.
#pragma once

#include <cstdint>

extern "C" {
// Routines of the boot head (ARM state, AAPCS): the running address minus
// the link address, and the addition of an amount to every table word.
uint32_t image_load_offset();
void got_add(uint32_t amount);
}

#pragma GCC visibility push(hidden)
namespace quarn {

inline void got_hold_running_addresses() { got_add(image_load_offset()); }
inline void got_hold_link_addresses() { got_add(0u - image_load_offset()); }

}  // namespace quarn
#pragma GCC visibility pop
