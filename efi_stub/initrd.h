// The initrd step: the initial RAM disk from a LoadFile2 provider on the
// initrd media device path, or from the files that "initrd=" names, and
// the record through which the kernel finds it.
#pragma once

#include <cstdint>

#include "efi/device_path.h"
#include "efi/loaded_image.h"
#include "efi/status.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// Names both the vendor node of the device path and the configuration table.
constexpr EFI_GUID QUARN_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

inline constexpr UINT8 MEDIA_VENDOR_DP = 3;

// A vendor media node with the GUID, then the end node.
struct initrd_media_path {
    EFI_DEVICE_PATH_PROTOCOL vendor;
    EFI_GUID guid;
    EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_media_path) == 24);
static_assert(offsetof(initrd_media_path, guid) == 4);
static_assert(offsetof(initrd_media_path, end) == 20);

// Where the kernel finds the initrd; its layout is fixed.
struct initrd_record {
    uint32_t base;
    uint32_t size;
};
static_assert(sizeof(initrd_record) == 8);

// Loads the initrd below the limits and installs its record. EFI_SUCCESS
// also when there is none to load or "noinitrd" was given; otherwise an
// error line has been printed and nothing stays allocated.
EFI_STATUS load_initrd(EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t soft_limit, uint32_t hard_limit);

}  // namespace quarn
#pragma GCC visibility pop
