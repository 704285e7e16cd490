// Files named in the raw load options ("dtb=", "initrd="): what
// load_option_files (declared in efi_stub/efi_entry.h) keeps between calls
// and the sizes of its buffers.
#pragma once

#include <cstdint>

#include "efi/device_path.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// The firmware's device-path-from-text protocol, located by the first call
// that finds it and kept for the rest of the boot; null until then.
extern EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL* device_path_from_text_cache;

// At most 255 units of name and a NUL.
inline constexpr uint32_t file_name_units = 256;
// The fixed part of EFI_FILE_INFO and 512 bytes of file name.
inline constexpr uint32_t file_info_buffer_size = 0x250;

}  // namespace quarn
#pragma GCC visibility pop
