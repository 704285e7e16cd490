// Device paths beyond the generic node header (efi/types.h): the node kinds
// the stub reads and the protocol that turns a device-path text into a path.
#pragma once

#include "efi/types.h"

// Node types and subtypes.
inline constexpr UINT8 MEDIA_DEVICE_PATH = 4;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 4;
inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

// A File Path media node: the header, then a NUL-terminated UTF-16 path
// name filling the rest of the node's length.
struct FILEPATH_DEVICE_PATH {
    EFI_DEVICE_PATH_PROTOCOL Header;
    // CHAR16 PathName[]: Length - 4 bytes.
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);

// The node's length from its two little-endian length bytes.
constexpr UINT16 device_path_node_length(const EFI_DEVICE_PATH_PROTOCOL& node) {
    return static_cast<UINT16>(node.Length[0] | (node.Length[1] << 8));
}

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
    EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDeviceNode)(const CHAR16* text_device_node);
    // A new path in pool memory, or null; the caller frees it.
    EFI_DEVICE_PATH_PROTOCOL* (*ConvertTextToDevicePath)(const CHAR16* text_device_path);
};

#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 8);
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4);
#endif

constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05c99a21, 0xc70f, 0x4ad2, {0x8a, 0x5f, 0x35, 0xdf, 0x33, 0x43, 0xf5, 0x1e}};
