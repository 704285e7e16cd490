// The PE entry point and the boot sequence: from the firmware's call to the
// device-tree step, which exits boot services and hands over to the
// decompressor. Only a failed boot comes back here.
#include "efi_stub/efi_entry.h"

#include "efi/guid.h"
#include "efi/rt_properties.h"
#include "efi_stub/command_line.h"
#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/global_offset_table.h"
#include "efi_stub/globals.h"
#include "efi_stub/graphics.h"
#include "efi_stub/initrd.h"
#include "efi_stub/memory.h"
#include "efi_stub/random_seed.h"
#include "efi_stub/tpm_event_log.h"

namespace quarn {
namespace {

// Options compiled into the stub; parsed when the load options are empty.
constexpr char builtin_command_line[] = "";

constexpr EFI_GUID memreserve_table_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// The head of the kernel's list of memory reservations: no entries and no
// further block. The kernel reads it, so its layout is fixed.
struct memreserve_head {
    uint32_t capacity;
    uint32_t used;
    uint64_t next;
};
static_assert(sizeof(memreserve_head) == 16);
static_assert(offsetof(memreserve_head, next) == 8);

// Firmware that cannot set up a virtual map after the exit says so here.
void check_runtime_properties() {
    UINT32 supported = EFI_RT_SUPPORTED_ALL;
    const auto* properties =
        static_cast<const EFI_RT_PROPERTIES_TABLE*>(find_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
    if (properties != nullptr) supported = properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL;
    if ((supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0) novamap_flag = 1;
}

// An empty reservation list for the kernel. A failure does not stop the boot.
void install_memreserve_table() {
    EFI_BOOT_SERVICES* bs = boot_services();
    memreserve_head* head = nullptr;
    if (bs->AllocatePool(EfiLoaderData, sizeof(*head), reinterpret_cast<void**>(&head)) !=
        EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to allocate memreserve entry!\n"));
        return;
    }
    head->capacity = 0;
    head->used = 0;
    head->next = 0;
    if (bs->InstallConfigurationTable(&memreserve_table_guid, head) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to install memreserve config table!\n"));
        bs->FreePool(head);
    }
}

// Everything from the loaded image to the end of the boot sequence. What it
// allocated is released when it returns, the command line included.
EFI_STATUS boot_from_image(EFI_HANDLE image_handle) {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_LOADED_IMAGE_PROTOCOL* image = nullptr;
    EFI_STATUS status = bs->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&image));
    // Installed with a null interface, the protocol describes no image.
    if (status == EFI_SUCCESS && image == nullptr) status = EFI_UNSUPPORTED;
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to get loaded image protocol\n"));
        return status;
    }

    char* command_line = nullptr;
    status = prepare_command_line(image, &command_line);
    if (status != EFI_SUCCESS) return status;

    console_printf(info_line("Booting Quarn Kernel...\n"));

    uint32_t image_addr = 0;
    uint32_t reserve_addr = 0;
    uint32_t reserve_size = 0;
    status = reserve_kernel_region(&image_addr, &reserve_addr, &reserve_size);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to relocate kernel\n"));
    } else {
        status = run_boot_sequence(image_handle, image, image_addr, command_line);
        free_pages_range(reserve_size, reserve_addr);
    }
    bs->FreePool(command_line);
    return status;
}

}  // namespace

void* find_configuration_table(const EFI_GUID& guid) {
    const EFI_CONFIGURATION_TABLE* tables = uefi_system_table->ConfigurationTable;
    for (UINTN i = 0; i < uefi_system_table->NumberOfTableEntries; ++i) {
        if (efi_guid_equal(tables[i].VendorGuid, guid)) return tables[i].VendorTable;
    }
    return nullptr;
}

EFI_STATUS prepare_command_line(EFI_LOADED_IMAGE_PROTOCOL* image, char** out_command_line) {
    int32_t size = 0;
    char* command_line = convert_load_options(image, &size);
    if (command_line == nullptr) {
        console_printf(error_line("ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"));
        return EFI_OUT_OF_RESOURCES;
    }

    EFI_STATUS status = EFI_SUCCESS;
    if (command_line[0] == '\0') status = parse_command_line_options(builtin_command_line);
    if (status == EFI_SUCCESS && size > 0) status = parse_command_line_options(command_line);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to parse options\n"));
        boot_services()->FreePool(command_line);
        return status;
    }
    *out_command_line = command_line;
    return EFI_SUCCESS;
}

EFI_STATUS run_boot_sequence(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                             uint32_t image_addr, const char* command_line) {
    EFI_STATUS status = check_cpu_mode_and_lpae();
    if (status != EFI_SUCCESS) return status;
    framebuffer_info* framebuffer = prepare_graphics_output();

    // None of these stops the boot: their outcome is not examined.
    capture_tpm_event_log();
    // The initrd lies below 512 MiB above the 4 MiB boundary under the kernel.
    load_initrd(image, 0xffffffff, (image_addr & 0xffc00000) + 0x20000000);
    install_random_seed_table();

    check_runtime_properties();
    install_memreserve_table();
    status = build_dtb_and_boot(image_handle, image, image_addr, command_line);
    remove_framebuffer_info_table(framebuffer);
    return status;
}

}  // namespace quarn

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
    quarn::uefi_system_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

    // libfdt, which the device-tree step calls, reads through the global
    // offset table: it holds running addresses while the stub runs and
    // link addresses again whenever the stub returns to the firmware.
    quarn::got_hold_running_addresses();
    EFI_STATUS status = quarn::boot_from_image(image_handle);
    quarn::got_hold_link_addresses();
    return status;
}
