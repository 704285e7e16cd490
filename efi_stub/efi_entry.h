// The routines through which the parts of the EFI stub call each other:
// entry and boot sequence, kernel region and CPU state, Secure Boot state,
// device tree and exit of boot services, files named in the load options.
#pragma once

#include <cstdint>

#include "efi/loaded_image.h"
#include "efi/status.h"
#include "efi/system_table.h"
#include "efi/types.h"
#include "efi_stub/memory.h"

extern "C" {
// The PE entry point; returns to the firmware only when booting fails.
EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table);
// The decompressor's entry for the hand-over; does not return.
[[noreturn]] void enter_from_efi_stub(uint32_t image_addr, uint32_t dtb_addr, uint32_t dtb_size);
}

#pragma GCC visibility push(hidden)
namespace quarn {

// Entry and boot sequence.
EFI_STATUS prepare_command_line(EFI_LOADED_IMAGE_PROTOCOL* image, char** out_command_line);
EFI_STATUS run_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                             uint32_t image_addr, const char* command_line);
// VendorTable of the first configuration-table entry with this GUID, or null.
void* find_configuration_table(const EFI_GUID& guid);

// Kernel region and CPU entry state.
inline constexpr uint32_t kernel_reserve_size = 0x2000000;  // 32 MiB
EFI_STATUS reserve_kernel_region(uint32_t* out_image_addr, uint32_t* out_reserve_addr,
                                 uint32_t* out_reserve_size);
EFI_STATUS check_cpu_mode_and_lpae();
void record_cpu_state_after_exit();

// Secure Boot state.
enum secure_boot_mode : uint32_t {
    secure_boot_undetermined = 1,
    secure_boot_disabled = 2,
    secure_boot_enabled = 3,
};
secure_boot_mode query_secure_boot_mode();

// Device tree, exit of boot services and hand-over; returns only on failure.
EFI_STATUS build_dtb_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                              uint32_t image_addr, const char* command_line);
// The firmware's device tree and its total size, or null.
const void* find_firmware_dtb(uint32_t* out_size);

// Files named after a UTF-16 prefix in the raw load options, loaded into one
// run of pages below the limits. EFI_NOT_READY when none is named.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             int32_t prefix_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t* out_address, uint32_t* out_size);

}  // namespace quarn
#pragma GCC visibility pop
