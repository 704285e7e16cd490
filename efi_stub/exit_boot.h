// Exit of boot services, the runtime map and the hand-over to the
// decompressor: the steps of build_dtb_and_boot (efi_stub/device_tree.cpp)
// that begin before the device tree and end in enter_from_efi_stub.
#pragma once

#include <cstdint>

#include "efi/status.h"
#include "efi/types.h"
#include "efi_stub/memory.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// Passed through the exit routine to its callback; lives on the stack of
// build_dtb_and_boot. Addresses are 32-bit physical addresses.
struct exit_boot_context {
    uint32_t final_map;          // boot_memory_map of the latest exit attempt
    uint32_t runtime_map;        // runtime map buffer (none under novamap_flag)
    uint32_t runtime_map_count;  // descriptors copied into it
    uint32_t new_dtb;            // the new device tree
    uint32_t runtime_map_capacity;  // bytes the runtime map buffer holds
};
static_assert(sizeof(exit_boot_context) == 20);

// The lowest virtual address given to a runtime region.
inline constexpr uint64_t runtime_va_base = 0x20000000;
inline constexpr uint64_t EFI_MEMORY_RUNTIME = uint64_t{1} << 63;

// What alloc_runtime_map reports.
struct runtime_map_buffer {
    uint32_t address;
    uint32_t size;  // the memory-map size the firmware reported
};

// Runs between GetMemoryMap and ExitBootServices: may neither allocate,
// free nor print.
using exit_boot_callback = EFI_STATUS (*)(boot_memory_map* map, exit_boot_context* context);

// A loader-data pool buffer as large as the firmware's memory map is now.
EFI_STATUS alloc_runtime_map(runtime_map_buffer* out);

// Fetches and publishes the final memory map, runs the callback and exits
// boot services, with one retry after EFI_INVALID_PARAMETER.
EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, exit_boot_context* context,
                                         exit_boot_callback callback);

// The callback of build_dtb_and_boot: virtual addresses for the runtime
// regions and the memory-map properties of /chosen, written in place.
EFI_STATUS apply_final_memory_map(boot_memory_map* map, exit_boot_context* context);

// Gives the runtime descriptors virtual addresses upward from
// runtime_va_base and copies them into the runtime map (under novamap_flag
// each keeps its physical address and nothing is copied). Only whole
// descriptors are walked. EFI_LOAD_ERROR for a desc_size shorter than a
// descriptor, or when the runtime map cannot take the next copy; nothing is
// written past runtime_map_capacity bytes.
EFI_STATUS assign_runtime_virtual_addresses(uint8_t* descriptors, uint32_t map_size, uint32_t desc_size,
                                            uint8_t* runtime_map, uint32_t runtime_map_capacity,
                                            uint32_t* count);

// After a successful exit: the runtime virtual map (the runtime copies at
// the final map's descriptor size and version), the CPU state after exit
// and enter_from_efi_stub. Prints nothing and does not return.
[[noreturn]] void hand_over_after_exit(uint32_t image_addr, const exit_boot_context& context);

}  // namespace quarn
#pragma GCC visibility pop
