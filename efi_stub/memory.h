// Firmware memory services: whole pages of loader data at 32-bit physical
// addresses, and the firmware memory map read into one boot_memory_map.
#pragma once

#include <cstdint>

#include "efi/status.h"
#include "efi/types.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// One pool block: this header, then `buff_size` bytes of descriptors
// (8-byte aligned), `desc_size` bytes apart. The kernel receives it as the
// boot-memory-map configuration table, so its layout is fixed.
struct boot_memory_map {
    uint32_t map_size;   // capacity offered, then bytes returned by GetMemoryMap
    uint32_t desc_size;
    uint32_t desc_ver;
    uint32_t map_key;
    uint32_t buff_size;  // capacity of the descriptor area
    uint32_t reserved;
};
static_assert(sizeof(boot_memory_map) == 24);

inline uint8_t* boot_memory_map_descriptors(boot_memory_map* map) {
    return reinterpret_cast<uint8_t*>(map) + sizeof(boot_memory_map);
}

// Extra descriptors of room beyond the size the firmware first reports.
inline constexpr uint32_t memory_map_slack = 32;

// Whether desc_size can be walked at all: a stride shorter than the
// descriptor record (0 among them) would read the fields of its neighbours.
inline bool descriptor_size_usable(uint32_t desc_size) { return desc_size >= sizeof(EFI_MEMORY_DESCRIPTOR); }

// Whether a whole descriptor lies at offset in map_size bytes of
// descriptors desc_size apart. A map is walked at offsets 0, desc_size,
// 2 x desc_size and so on while this holds, so that a stride that cannot be
// walked gives no descriptor, and bytes at the end that are not a whole
// descriptor are never read.
inline bool whole_descriptor_at(uint32_t offset, uint32_t map_size, uint32_t desc_size) {
    return descriptor_size_usable(desc_size) && offset <= map_size && map_size - offset >= desc_size;
}

// The GUID under which the record is published for the kernel (internal
// linkage: each object keeps a copy reached relative to the program counter).
constexpr EFI_GUID boot_memory_map_table_guid = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

// GetMemoryMap into the record: offers `map_size` bytes of its descriptor
// area and stores the size, key, descriptor size and version reported.
EFI_STATUS read_memory_map(boot_memory_map* map);

// Reads the firmware memory map into a new record (ACPI-reclaim pool and
// published as the boot-memory-map table when install is set).
EFI_STATUS fetch_memory_map(boot_memory_map** out, bool install);

// Whole pages of loader data ending at or below max, placed by the firmware.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* out_address, uint32_t max);

// Whole pages of loader data at or above min, aligned, chosen by the stub
// (first fit in map order).
EFI_STATUS allocate_pages_above(uint32_t size, uint32_t alignment, uint32_t* out_address,
                                uint32_t min);

// Returns the pages of size bytes at address; a size of 0 frees nothing.
void free_pages_range(uint32_t size, uint32_t address);

}  // namespace quarn
#pragma GCC visibility pop
