#include "efi_stub/initrd.h"

#include "efi/load_file2.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/globals.h"
#include "efi_stub/memory.h"
#include "efi_stub/physical_address.h"
#include "efi_stub/tpm_measure.h"

namespace quarn {
namespace {

constexpr initrd_media_path initrd_media_device_path = {
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID), 0}},
    QUARN_EFI_INITRD_MEDIA_GUID,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

// The initrd's pages: `size` bytes of data in pages allocated for
// `allocated` bytes.
struct loaded_initrd {
    uint32_t base;
    uint32_t size;
    uint32_t allocated;
};

// The LoadFile2 route. EFI_NOT_FOUND: no provider, or no pages below the
// limit for what it offers.
EFI_STATUS load_from_media_path(uint32_t hard_limit, loaded_initrd* out) {
    EFI_BOOT_SERVICES* bs = boot_services();
    // The firmware only reads the path and moves the pointer along it.
    auto* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(&initrd_media_device_path.vendor);
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
    if (status != EFI_SUCCESS) return status;
    EFI_LOAD_FILE2_PROTOCOL* load_file = nullptr;
    status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<void**>(&load_file));
    if (status != EFI_SUCCESS) return status;
    // A protocol installed with a null interface provides nothing: as if
    // no handle carried it, so that the "initrd=" files still serve.
    if (load_file == nullptr) return EFI_NOT_FOUND;

    UINTN size = 0;
    if (load_file->LoadFile(load_file, path, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
    // Sizes are 32-bit here: one beyond cannot be placed below the limit.
    if constexpr (sizeof(UINTN) > sizeof(uint32_t)) {
        if (size > 0xffffffffu) return EFI_NOT_FOUND;
    }
    uint32_t allocated = static_cast<uint32_t>(size);
    uint32_t base = 0;
    status = allocate_pages_below(allocated, &base, hard_limit);
    if (status != EFI_SUCCESS) return status;
    status = load_file->LoadFile(load_file, path, 0, &size, at_address<void>(base));
    if (status != EFI_SUCCESS) {
        free_pages_range(allocated, base);
        return EFI_LOAD_ERROR;
    }
    // A provider cannot have written more than it was given room for.
    uint32_t loaded = size < allocated ? static_cast<uint32_t>(size) : allocated;
    console_printf(info_line("Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path\n"));
    if (loaded != 0 && measure_tagged_event(base, loaded, measured_event_initrd) == EFI_SUCCESS) {
        console_printf(info_line("Measured initrd data into PCR 9\n"));
    }
    *out = {base, loaded, allocated};
    return EFI_SUCCESS;
}

EFI_STATUS publish(const loaded_initrd& initrd) {
    EFI_BOOT_SERVICES* bs = boot_services();
    initrd_record* record = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(*record), reinterpret_cast<void**>(&record));
    if (status == EFI_SUCCESS) {
        record->base = initrd.base;
        record->size = initrd.size;
        status = bs->InstallConfigurationTable(&QUARN_EFI_INITRD_MEDIA_GUID, record);
        if (status == EFI_SUCCESS) return EFI_SUCCESS;
        bs->FreePool(record);
    }
    free_pages_range(initrd.allocated, initrd.base);
    return status;
}

EFI_STATUS load_and_publish(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit) {
    loaded_initrd initrd = {0, 0, 0};
    EFI_STATUS status = load_from_media_path(hard_limit, &initrd);
    if (status == EFI_NOT_FOUND) {
        if (image == nullptr) return EFI_SUCCESS;
        status = load_option_files(image, u"initrd=", 14, soft_limit, hard_limit, &initrd.base, &initrd.size);
        if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
        if (status != EFI_SUCCESS) return status;
        initrd.allocated = initrd.size;
        console_printf(info_line("Loaded initrd from command line option\n"));
    }
    if (status != EFI_SUCCESS) return status;
    return publish(initrd);
}

}  // namespace

EFI_STATUS load_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit) {
    if (noinitrd_flag) return EFI_SUCCESS;
    EFI_STATUS status = load_and_publish(image, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) console_printf(error_line("ERROR: Failed to load initrd: 0x%lx\n"), status);
    return status;
}

}  // namespace quarn
