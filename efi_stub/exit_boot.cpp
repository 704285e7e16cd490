#include "efi_stub/exit_boot.h"

// libfdt.h brings the string routines too: the image's own through its
// libfdt_env.h, the C library's on the host.
#include <libfdt.h>

#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/global_offset_table.h"
#include "efi_stub/globals.h"
#include "efi_stub/pci_bus_master.h"
#include "efi_stub/physical_address.h"

namespace quarn {
namespace {

constexpr uint64_t va_align_small = 0x10000;   // 64 KiB
constexpr uint64_t va_align_large = 0x200000;  // 2 MiB
constexpr uint64_t page_size = 4096;
constexpr uint64_t all_ones = ~uint64_t{0};

constexpr uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Descriptors lie desc_size bytes apart, which need not keep their 64-bit
// fields aligned: they are read and written through copies.
EFI_MEMORY_DESCRIPTOR read_descriptor(const uint8_t* at) {
    EFI_MEMORY_DESCRIPTOR d;
    memcpy(&d, at, sizeof(d));
    return d;
}

void write_virtual_start(uint8_t* at, uint64_t virtual_start) {
    memcpy(at + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &virtual_start, sizeof(virtual_start));
}

}  // namespace

EFI_STATUS alloc_runtime_map(runtime_map_buffer* out) {
    // Only the size counts: a size probe need not report the descriptor
    // size and version, and the final map gives both to the runtime copies.
    UINTN map_size = 0;
    UINTN map_key = 0;
    UINTN desc_size = 0;
    UINT32 desc_ver = 0;
    if (boot_services()->GetMemoryMap(&map_size, nullptr, &map_key, &desc_size, &desc_ver) !=
        EFI_BUFFER_TOO_SMALL) {
        return EFI_LOAD_ERROR;
    }
    void* buffer = nullptr;
    EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, map_size, &buffer);
    if (status != EFI_SUCCESS) return status;
    out->address = address_of(buffer);
    out->size = static_cast<uint32_t>(map_size);
    return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image_handle, exit_boot_context* context,
                                         exit_boot_callback callback) {
    if (disable_pci_dma_flag) disable_bridge_bus_mastering();
    boot_memory_map* map = nullptr;
    EFI_STATUS status = fetch_memory_map(&map, true);
    if (status != EFI_SUCCESS) return status;

    status = callback(map, context);
    if (status != EFI_SUCCESS) {
        boot_services()->InstallConfigurationTable(&boot_memory_map_table_guid, nullptr);
        boot_services()->FreePool(map);
        return status;
    }
    status = boot_services()->ExitBootServices(image_handle, map->map_key);
    if (status != EFI_INVALID_PARAMETER) return status;

    // The map changed since it was read: read it again into the same record
    // and try once more. From here on nothing is freed or removed.
    map->map_size = map->buff_size;
    status = read_memory_map(map);
    if (status != EFI_SUCCESS) return status;
    status = callback(map, context);
    if (status != EFI_SUCCESS) return status;
    return boot_services()->ExitBootServices(image_handle, map->map_key);
}

EFI_STATUS assign_runtime_virtual_addresses(uint8_t* descriptors, uint32_t map_size, uint32_t desc_size,
                                            uint8_t* runtime_map, uint32_t runtime_map_capacity,
                                            uint32_t* count) {
    *count = 0;
    // A stride too short for a descriptor, 0 among them, is not followed.
    if (!descriptor_size_usable(desc_size)) return EFI_LOAD_ERROR;
    uint64_t next = runtime_va_base;
    uint32_t used = 0;
    for (uint32_t offset = 0; whole_descriptor_at(offset, map_size, desc_size); offset += desc_size) {
        uint8_t* at = descriptors + offset;
        EFI_MEMORY_DESCRIPTOR d = read_descriptor(at);
        if ((d.Attribute & EFI_MEMORY_RUNTIME) == 0) continue;
        write_virtual_start(at, d.PhysicalStart);
        if (novamap_flag) continue;

        uint64_t base = d.PhysicalStart & ~(va_align_small - 1);
        uint64_t size = d.NumberOfPages * page_size + (d.PhysicalStart - base);
        bool large = d.PhysicalStart % va_align_large == 0 && size >= va_align_large;
        uint64_t start = round_up(next, large ? va_align_large : va_align_small);
        write_virtual_start(at, start + (d.PhysicalStart - base));
        next = start + size;

        if (desc_size > runtime_map_capacity - used) return EFI_LOAD_ERROR;
        memcpy(runtime_map + used, at, desc_size);
        used += desc_size;
        ++*count;
    }
    return EFI_SUCCESS;
}

EFI_STATUS apply_final_memory_map(boot_memory_map* map, exit_boot_context* context) {
    context->final_map = address_of(map);
    EFI_STATUS status = assign_runtime_virtual_addresses(
        boot_memory_map_descriptors(map), map->map_size, map->desc_size, at_address<uint8_t>(context->runtime_map),
        context->runtime_map_capacity, &context->runtime_map_count);
    if (status != EFI_SUCCESS) return status;

    void* dtb = at_address<void>(context->new_dtb);
    int chosen = fdt_path_offset(dtb, "/chosen");
    if (chosen < 0) return EFI_LOAD_ERROR;
    if (fdt_setprop_inplace_u64(dtb, chosen, "quarn,uefi-mmap-start",
                                address_of(boot_memory_map_descriptors(map))) != 0 ||
        fdt_setprop_inplace_u32(dtb, chosen, "quarn,uefi-mmap-size", map->map_size) != 0 ||
        fdt_setprop_inplace_u32(dtb, chosen, "quarn,uefi-mmap-desc-size", map->desc_size) != 0 ||
        fdt_setprop_inplace_u32(dtb, chosen, "quarn,uefi-mmap-desc-ver", map->desc_ver) != 0) {
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}

void hand_over_after_exit(uint32_t image_addr, const exit_boot_context& context) {
    if (!novamap_flag) {
        // The runtime copies were made from the final map: its stride and
        // version describe them.
        auto* map = at_address<boot_memory_map>(context.final_map);
        EFI_STATUS status = uefi_system_table->RuntimeServices->SetVirtualAddressMap(
            context.runtime_map_count * map->desc_size, map->desc_size, map->desc_ver,
            at_address<EFI_MEMORY_DESCRIPTOR>(context.runtime_map));
        if (status != EFI_SUCCESS) {
            // The firmware keeps its physical mapping: no runtime region
            // has a virtual address the kernel could use.
            uint8_t* descriptors = boot_memory_map_descriptors(map);
            for (uint32_t offset = 0; whole_descriptor_at(offset, map->map_size, map->desc_size);
                 offset += map->desc_size) {
                if (read_descriptor(descriptors + offset).Attribute & EFI_MEMORY_RUNTIME) {
                    write_virtual_start(descriptors + offset, all_ones);
                }
            }
        }
    }
    record_cpu_state_after_exit();
    uint32_t dtb_size = fdt_totalsize(at_address<const void>(context.new_dtb));
    // The last libfdt call is behind: the decompressor's fix-up expects the
    // offset table to hold link addresses.
    got_hold_link_addresses();
    enter_from_efi_stub(image_addr, context.new_dtb, dtb_size);
}

}  // namespace quarn
