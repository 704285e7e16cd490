// The LoadFile2 protocol, through which another component offers a file
// (the initrd) on a device path of its own.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

struct EFI_LOAD_FILE2_PROTOCOL {
    // With a null buffer or one too small: EFI_BUFFER_TOO_SMALL and the size
    // needed in *buffer_size. Otherwise the file's bytes and their number.
    EFI_STATUS (*LoadFile)(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path,
                           BOOLEAN boot_policy, UINTN* buffer_size, void* buffer);
};

#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);
#endif

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
