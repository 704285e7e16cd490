// The loaded image protocol, which carries the image's load options.
#pragma once

#include "efi/status.h"
#include "efi/system_table.h"
#include "efi/types.h"

// Tells a running image where it was loaded, from which device and file, and with which options.
// It is obtained by asking for the loaded image protocol on the image's own handle, and
// SystemTable leads on to the firmware services. LoadOptionsSize counts bytes, not characters.
struct EFI_LOADED_IMAGE_PROTOCOL {
    UINT32 Revision;
    EFI_HANDLE ParentHandle;
    EFI_SYSTEM_TABLE* SystemTable;
    EFI_HANDLE DeviceHandle;
    EFI_DEVICE_PATH_PROTOCOL* FilePath;
    void* Reserved;
    UINT32 LoadOptionsSize;
    void* LoadOptions;
    void* ImageBase;
    // ImageBase ends at 0x24, so 8-byte alignment puts this at 0x28 in the 32-bit layout.
    UINT64 ImageSize;
    EFI_MEMORY_TYPE ImageCodeType;
    EFI_MEMORY_TYPE ImageDataType;
    EFI_STATUS (*Unload)(EFI_HANDLE image_handle);
};

#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 0x40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 0x0c);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 0x10);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 0x18);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 0x1c);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 0x20);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 0x28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 0x38);
#endif
