#include "efi_stub/memory.h"

#include "runtime/string.h"

#include "decompressor/halt.h"
#include "efi/types.h"
#include "efi_stub/firmware.h"

#if QUARN_IMAGE
// The runtime's unsigned division; a divisor of 0 goes to its hook,
// __aeabi_idiv0, which halts through report_division_by_zero.
extern "C" unsigned __aeabi_uidiv(unsigned numerator, unsigned denominator);
#endif

namespace quarn {
namespace {

constexpr uint32_t page_size = 4096;
constexpr uint32_t page_shift = 12;
constexpr uint64_t four_gib = uint64_t{1} << 32;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;

// Unsigned division that halts the system for a divisor of 0. The host has
// no division runtime, so there the test is made here.
uint32_t divide(uint32_t numerator, uint32_t denominator) {
#if QUARN_IMAGE
    return __aeabi_uidiv(numerator, denominator);
#else
    if (denominator == 0) report_division_by_zero();
    return numerator / denominator;
#endif
}

// Pages that hold size bytes; 64-bit so that sizes near 4 GiB do not wrap.
uint64_t page_count(uint64_t size) { return (size + page_size - 1) >> page_shift; }

EFI_PHYSICAL_ADDRESS physical(uint32_t address) { return EFI_PHYSICAL_ADDRESS{address}; }

}  // namespace

EFI_STATUS read_memory_map(boot_memory_map* map) {
    // GetMemoryMap takes UINTN, which is wider than the record's fields on
    // the host; the values go through locals and are copied back.
    UINTN map_size = map->map_size;
    UINTN map_key = 0;
    UINTN desc_size = 0;
    UINT32 desc_ver = 0;
    EFI_STATUS status = boot_services()->GetMemoryMap(
        &map_size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(boot_memory_map_descriptors(map)),
        &map_key, &desc_size, &desc_ver);
    // A firmware that reports more than the room it was offered has still
    // written no further than that room: only what it holds is the map.
    if (status == EFI_SUCCESS && map_size > map->buff_size) map_size = map->buff_size;
    map->map_size = static_cast<uint32_t>(map_size);
    map->map_key = static_cast<uint32_t>(map_key);
    map->desc_size = static_cast<uint32_t>(desc_size);
    map->desc_ver = desc_ver;
    return status;
}

EFI_STATUS fetch_memory_map(boot_memory_map** out, bool install) {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_MEMORY_TYPE pool_type = install ? EfiACPIReclaimMemory : EfiLoaderData;

    UINTN probe_size = 0;
    UINTN probe_key = 0;
    UINTN probe_desc_size = 0;
    UINT32 probe_desc_ver = 0;
    if (bs->GetMemoryMap(&probe_size, nullptr, &probe_key, &probe_desc_size, &probe_desc_ver) !=
        EFI_BUFFER_TOO_SMALL) {
        return EFI_LOAD_ERROR;
    }
    // The probe promises only the size; the descriptor size may be left
    // unwritten. Each descriptor of slack is at least a whole record.
    UINTN slack_desc_size = probe_desc_size < sizeof(EFI_MEMORY_DESCRIPTOR) ? sizeof(EFI_MEMORY_DESCRIPTOR)
                                                                            : probe_desc_size;
    // The record and its room must fit the 32-bit address space; a size
    // near 4 GiB would otherwise wrap into a small pool block.
    uint64_t room = uint64_t{probe_size} + uint64_t{memory_map_slack} * slack_desc_size;
    if (room > 0xffffffffu - sizeof(boot_memory_map)) return EFI_OUT_OF_RESOURCES;
    uint32_t capacity = static_cast<uint32_t>(room);

    boot_memory_map* map = nullptr;
    EFI_STATUS status = bs->AllocatePool(pool_type, sizeof(boot_memory_map) + capacity,
                                         reinterpret_cast<void**>(&map));
    if (status != EFI_SUCCESS) return status;

    if (install) {
        status = bs->InstallConfigurationTable(&boot_memory_map_table_guid, map);
        if (status != EFI_SUCCESS) {
            bs->FreePool(map);
            return status;
        }
    }

    map->map_size = capacity;
    map->buff_size = capacity;
    status = read_memory_map(map);
    if (status != EFI_SUCCESS) {
        if (install) bs->InstallConfigurationTable(&boot_memory_map_table_guid, nullptr);
        bs->FreePool(map);
        return status;
    }
    *out = map;
    return EFI_SUCCESS;
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t* out_address, uint32_t max) {
    uint32_t highest = ((max + 1) & ~(page_size - 1)) - 1;
    EFI_PHYSICAL_ADDRESS address = physical(highest);
    EFI_STATUS status = boot_services()->AllocatePages(
        AllocateMaxAddress, EfiLoaderData, static_cast<UINTN>(page_count(size)), &address);
    if (status == EFI_SUCCESS) *out_address = static_cast<uint32_t>(address);
    return status;
}

void free_pages_range(uint32_t size, uint32_t address) {
    if (size == 0) return;
    boot_services()->FreePages(physical(address), static_cast<UINTN>(page_count(size)));
}

EFI_STATUS allocate_pages_above(uint32_t size, uint32_t alignment, uint32_t* out_address,
                                uint32_t min) {
    boot_memory_map* map = nullptr;
    EFI_STATUS status = fetch_memory_map(&map, false);
    if (status != EFI_SUCCESS) return status;

    uint64_t pages = page_count(size);
    uint64_t bytes = pages << page_shift;
    uint64_t align = alignment < page_size ? page_size : alignment;

    status = EFI_NOT_FOUND;
    const uint8_t* descriptors = boot_memory_map_descriptors(map);
    // A stride too short for a descriptor counts as none: 0, which halts.
    uint32_t count = divide(map->map_size, descriptor_size_usable(map->desc_size) ? map->desc_size : 0);
    for (uint32_t i = 0; i < count; ++i) {
        // The firmware's stride may leave a descriptor unaligned: copy it.
        EFI_MEMORY_DESCRIPTOR d;
        memcpy(&d, descriptors + i * map->desc_size, sizeof(d));
        if (d.Type != EfiConventionalMemory) continue;
        if (d.Attribute & EFI_MEMORY_HOT_PLUGGABLE) continue;
        if (d.NumberOfPages < pages) continue;
        // Only the part below 4 GiB is usable: addresses stay 32 bits.
        if (d.PhysicalStart >= four_gib) continue;
        uint64_t end = d.NumberOfPages > ((four_gib - d.PhysicalStart) >> page_shift)
                           ? four_gib
                           : d.PhysicalStart + (d.NumberOfPages << page_shift);
        uint64_t start = d.PhysicalStart > min ? d.PhysicalStart : uint64_t{min};
        start = ((start - 1) | (align - 1)) + 1;
        if (start + bytes > end) continue;

        EFI_PHYSICAL_ADDRESS address = start;
        if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData,
                                           static_cast<UINTN>(pages), &address) != EFI_SUCCESS) {
            continue;
        }
        *out_address = static_cast<uint32_t>(start);
        status = EFI_SUCCESS;
        break;
    }
    boot_services()->FreePool(map);
    return status;
}

}  // namespace quarn
