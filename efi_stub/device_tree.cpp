// libfdt.h brings the string routines too: the image's own through its
// libfdt_env.h, the C library's on the host.
#include <libfdt.h>

#include "efi/device_tree.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/exit_boot.h"
#include "efi_stub/firmware.h"
#include "efi_stub/globals.h"
#include "efi_stub/memory.h"
#include "efi_stub/physical_address.h"
#include "runtime/device_tree_check.h"

namespace quarn {
namespace {

// The buffer of the new tree for its whole life: it is never grown.
constexpr uint32_t new_dtb_size = 0x200000;
constexpr uint32_t below_4_gib = 0xffffffff;
constexpr uint32_t placeholder32 = 0xffffffff;
constexpr uint64_t placeholder64 = ~uint64_t{0};

// Where the new tree's content comes from.
struct source_tree {
    uint32_t address;
    uint32_t size;
    bool loaded;  // pages from "dtb=" files, owned by the stub
};

// The new tree's first content: a copy of the source, or an empty tree
// whose root has two-cell addresses and sizes.
bool start_new_tree(void* dtb, const source_tree& source) {
    if (source.address == 0) {
        if (fdt_create_empty_tree(dtb, new_dtb_size) != 0) return false;
        int root = fdt_path_offset(dtb, "/");
        fdt_setprop_u32(dtb, root, "#address-cells", 2);
        fdt_setprop_u32(dtb, root, "#size-cells", 2);
        return true;
    }
    const void* from = at_address<const void>(source.address);
    if (fdt_check_header(from) != 0) {
        console_printf(error_line("ERROR: Device Tree header not valid!\n"));
        return false;
    }
    if (source.size != 0 && source.size < fdt_totalsize(from)) {
        console_printf(error_line("ERROR: Truncated device tree! foo!\n"));
        return false;
    }
    // A tree from outside that libfdt could loop on or copy past its end is
    // one libfdt cannot open.
    if (!device_tree_is_readable(from, fdt_totalsize(from))) return false;
    return fdt_open_into(from, dtb, new_dtb_size) == 0;
}

// Everything the kernel finds in the new tree before the exit: no memory
// reservations, and /chosen with the command line, the system table and
// placeholders of the memory-map properties at their final widths.
bool build_new_tree(void* dtb, const source_tree& source, const char* command_line) {
    if (!start_new_tree(dtb, source)) return false;

    for (int i = fdt_num_mem_rsv(dtb) - 1; i >= 0; --i) fdt_del_mem_rsv(dtb, i);

    int chosen = fdt_subnode_offset(dtb, 0, "chosen");
    if (chosen < 0) chosen = fdt_add_subnode(dtb, 0, "chosen");
    if (chosen < 0) return false;
    if (command_line[0] != 0 &&
        fdt_setprop(dtb, chosen, "bootargs", command_line, static_cast<int>(strlen(command_line) + 1)) != 0) {
        return false;
    }

    chosen = fdt_subnode_offset(dtb, 0, "chosen");
    if (fdt_setprop_u64(dtb, chosen, "quarn,uefi-system-table", address_of(uefi_system_table)) != 0 ||
        fdt_setprop_u64(dtb, chosen, "quarn,uefi-mmap-start", placeholder64) != 0 ||
        fdt_setprop_u32(dtb, chosen, "quarn,uefi-mmap-size", placeholder32) != 0 ||
        fdt_setprop_u32(dtb, chosen, "quarn,uefi-mmap-desc-size", placeholder32) != 0 ||
        fdt_setprop_u32(dtb, chosen, "quarn,uefi-mmap-desc-ver", placeholder32) != 0) {
        return false;
    }
    fdt_pack(dtb);
    return true;
}

}  // namespace

const void* find_firmware_dtb(uint32_t* out_size) {
    const void* fdt = find_configuration_table(EFI_DTB_TABLE_GUID);
    if (fdt == nullptr) return nullptr;
    if (fdt_check_header(fdt) != 0) {
        console_printf(error_line("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"));
        return nullptr;
    }
    *out_size = fdt_totalsize(fdt);
    return fdt;
}

EFI_STATUS build_dtb_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t image_addr,
                              const char* command_line) {
    runtime_map_buffer runtime_map = {0, 0};
    if (!novamap_flag) {
        EFI_STATUS status = alloc_runtime_map(&runtime_map);
        if (status != EFI_SUCCESS) {
            console_printf(error_line("ERROR: Unable to retrieve UEFI memory map.\n"));
            console_printf(error_line("ERROR: Failed to update FDT and exit boot services\n"));
            return status;
        }
    }

    source_tree source = {0, 0, false};
    uint32_t new_dtb = 0;
    exit_boot_context context = {0, runtime_map.address, 0, 0, runtime_map.size};
    if (query_secure_boot_mode() == secure_boot_disabled) {
        EFI_STATUS status = load_option_files(image, u"dtb=", 8, 0xffffffff, 0xffffffff, &source.address,
                                              &source.size);
        if (status != EFI_SUCCESS && status != EFI_NOT_READY) {
            console_printf(error_line("ERROR: Failed to load device tree!\n"));
            goto exit_a;
        }
        source.loaded = status == EFI_SUCCESS;
    } else if (strstr(command_line, "dtb=") != nullptr) {
        console_printf(error_line("ERROR: Ignoring DTB from command line.\n"));
    }

    if (source.loaded) {
        console_printf(info_line("Using DTB from command line\n"));
    } else if (const void* firmware_dtb = find_firmware_dtb(&source.size)) {
        source.address = address_of(firmware_dtb);
        console_printf(info_line("Using DTB from configuration table\n"));
    }
    if (source.address == 0) console_printf(info_line("Generating empty DTB\n"));

    console_printf(info_line("Exiting boot services...\n"));

    if (allocate_pages_below(new_dtb_size, &new_dtb, below_4_gib) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Unable to allocate memory for new device tree.\n"));
        goto exit_a;
    }
    if (!build_new_tree(at_address<void>(new_dtb), source, command_line)) {
        console_printf(error_line("ERROR: Unable to construct new device tree.\n"));
        goto exit_b;
    }

    context.new_dtb = new_dtb;
    if (exit_boot_services_with_retry(image_handle, &context, apply_final_memory_map) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Exit boot services failed.\n"));
        goto exit_b;
    }
    hand_over_after_exit(image_addr, context);

exit_b:
    free_pages_range(new_dtb_size, new_dtb);
exit_a:
    if (source.loaded) free_pages_range(source.size, source.address);
    if (!novamap_flag) boot_services()->FreePool(at_address<void>(runtime_map.address));
    console_printf(error_line("ERROR: Failed to update FDT and exit boot services\n"));
    return EFI_LOAD_ERROR;
}

}  // namespace quarn
