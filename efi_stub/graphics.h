// Graphics output and the framebuffer description handed to the kernel:
// the choice among the firmware's graphics outputs, the mode that
// "video=efifb:..." asks for, the mode list with its wait for a key, and
// the `framebuffer_info` configuration table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/console.h"
#include "efi/status.h"
#include "efi/types.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// The kernel reads this record: 64 bytes, little-endian, two 32-bit fields
// at offsets that are not multiples of 4. Every byte not named stays zero.
struct [[gnu::packed]] framebuffer_info {
    uint8_t unused_0[15];
    uint8_t type;  // framebuffer_info_type
    uint8_t unused_10[2];
    uint16_t width;
    uint16_t height;
    uint16_t depth;  // bits per pixel
    uint32_t base_low;
    uint32_t size;  // line_length * height
    uint8_t unused_20[4];
    uint16_t line_length;  // bytes from one scan line to the next
    uint8_t red_size;
    uint8_t red_position;
    uint8_t green_size;
    uint8_t green_position;
    uint8_t blue_size;
    uint8_t blue_position;
    uint8_t reserved_size;
    uint8_t reserved_position;
    uint8_t unused_2e[4];
    uint16_t page_count;
    uint8_t unused_34[2];
    uint32_t capabilities;  // framebuffer_filled, framebuffer_above_4g
    uint32_t base_high;
    uint8_t unused_3e[2];
};
static_assert(sizeof(framebuffer_info) == 64);
static_assert(offsetof(framebuffer_info, type) == 0x0f);
static_assert(offsetof(framebuffer_info, width) == 0x12);
static_assert(offsetof(framebuffer_info, height) == 0x14);
static_assert(offsetof(framebuffer_info, depth) == 0x16);
static_assert(offsetof(framebuffer_info, base_low) == 0x18);
static_assert(offsetof(framebuffer_info, size) == 0x1c);
static_assert(offsetof(framebuffer_info, line_length) == 0x24);
static_assert(offsetof(framebuffer_info, red_size) == 0x26);
static_assert(offsetof(framebuffer_info, reserved_position) == 0x2d);
static_assert(offsetof(framebuffer_info, page_count) == 0x32);
static_assert(offsetof(framebuffer_info, capabilities) == 0x36);
static_assert(offsetof(framebuffer_info, base_high) == 0x3a);

inline constexpr uint8_t framebuffer_info_type = 0x70;
inline constexpr uint32_t framebuffer_filled = 1;
inline constexpr uint32_t framebuffer_above_4g = 2;

constexpr EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// The graphics step of the boot sequence: when a handle carries the
// graphics output protocol, installs the zeroed record and fills it.
// Returns the record left installed, or null; nothing here stops the boot.
framebuffer_info* prepare_graphics_output();

// A zeroed record from ACPI-reclaim pool, installed under its GUID; null
// when either step fails (the record is then freed).
framebuffer_info* install_framebuffer_info_table();
// Withdraws and frees the record; nothing for null.
void remove_framebuffer_info_table(framebuffer_info* record);

// Chooses a graphics output among the handles of the protocol GUID (list
// size: the bytes LocateHandle asked for), sets the mode video_request asks
// for and fills the record. 0 once filled, also when the requested mode
// could not be reached; otherwise the record stays zero.
EFI_STATUS setup_graphics_output(framebuffer_info* record, const EFI_GUID& protocol, UINTN list_size);

// Bits per pixel: the span of the OR of the masks for PixelBitMask (0 for
// no bits), 32 for every other format.
uint8_t pixel_depth(int32_t pixel_format, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                    uint32_t reserved_mask);
// Index of the lowest set bit and the span up to the highest; 0 and 0 for 0.
void mask_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size);

// Waits for a key on the console input or for the timeout; EFI_TIMEOUT when
// the timer came first, else ReadKeyStroke's status.
EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key);

}  // namespace quarn
#pragma GCC visibility pop
