// The EFI stub's globals. The stub runs wherever the firmware loaded it and
// nothing relocates it, so each global is reached relative to the program
// counter: every one is defined in globals.cpp with hidden visibility, none
// holds a link-time pointer, and the zero-initialised ones are placed in
// .data, because the stub's BSS is cleared only later by the decompressor.
#pragma once

#include <cstdint>

#include "efi/system_table.h"

// Places a zero-initialised global in the data section rather than in BSS.
#define QUARN_STUB_DATA __attribute__((section(".data")))

#pragma GCC visibility push(hidden)
namespace quarn {

// The firmware's system table, stored by the UEFI entry; 0 at load.
extern EFI_SYSTEM_TABLE* uefi_system_table;

// Lines whose level is below this are printed: 7 at start, 4 after "quiet",
// 10 after "efi=debug".
extern int32_t console_log_level;

// Set by the command-line options (all 0 at start).
extern uint8_t novamap_flag;
extern uint8_t noinitrd_flag;
extern uint8_t disable_pci_dma_flag;

// What "video=efifb:..." asked for. `kind` selects which fields count.
enum video_request_kind : uint32_t {
    video_request_none = 0,
    video_request_mode = 1,
    video_request_resolution = 2,
    video_request_auto = 3,
    video_request_list = 4,
};

struct video_request_record {
    uint32_t kind;           // video_request_kind
    uint32_t mode_or_width;  // mode number (kind 1) or width in pixels (kind 2)
    uint32_t height;         // kind 2
    int32_t pixel_format;    // kind 2: -1 any, 0 red-green-blue, 1 blue-green-red
    uint8_t depth;           // kind 2: bits per pixel, 0 any
};
static_assert(sizeof(video_request_record) == 20);

extern video_request_record video_request;

}  // namespace quarn
#pragma GCC visibility pop
