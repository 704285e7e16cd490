// The simple file system protocol, the file protocol and the file
// information record that GetInfo fills in.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

// Gives access to files on a firmware volume through a chain of handles. OpenVolume yields the
// root directory as an EFI_FILE_PROTOCOL, and Open on that handle yields further ones, which are
// read and queried by the same table of calls. Each opened handle, the root included, stays open
// until its own Close. GetInfo with EFI_FILE_INFO_ID fills an EFI_FILE_INFO.
inline constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
// EFI_FILE_INFO Attribute bit of a directory.
inline constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

struct EFI_FILE_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS (*Open)(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle,
                       const CHAR16* file_name, UINT64 open_mode, UINT64 attributes);
    EFI_STATUS (*Close)(EFI_FILE_PROTOCOL* self);
    void* Delete;
    // On entry *buffer_size is the room in buffer, on return the bytes read; zero for a file means
    // its end was reached.
    EFI_STATUS (*Read)(EFI_FILE_PROTOCOL* self, UINTN* buffer_size, void* buffer);
    void* Write;
    void* GetPosition;
    void* SetPosition;
    // A buffer that is too small yields EFI_BUFFER_TOO_SMALL and the needed size in *buffer_size.
    EFI_STATUS (*GetInfo)(EFI_FILE_PROTOCOL* self, const EFI_GUID* information_type,
                          UINTN* buffer_size, void* buffer);
    void* SetInfo;
    void* Flush;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
    UINT64 Revision;
    EFI_STATUS (*OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
};

struct EFI_TIME {
    UINT16 Year;
    UINT8 Month;
    UINT8 Day;
    UINT8 Hour;
    UINT8 Minute;
    UINT8 Second;
    // Fills byte 7, so that Nanosecond starts at offset 8.
    UINT8 Pad1;
    UINT32 Nanosecond;
    int16_t TimeZone;
    UINT8 Daylight;
    UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// The fixed part of the record; the NUL-terminated UTF-16 file name
// follows it, and Size counts both.
struct EFI_FILE_INFO {
    UINT64 Size;
    UINT64 FileSize;
    UINT64 PhysicalSize;
    EFI_TIME CreateTime;
    EFI_TIME LastAccessTime;
    EFI_TIME ModificationTime;
    UINT64 Attribute;
    // CHAR16 FileName[].
};
// Three 8-byte sizes, three 16-byte times and Attribute: 24 + 48 + 8 = 80.
static_assert(sizeof(EFI_FILE_INFO) == 80);
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8);
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72);

#if QUARN_EFI_LAYOUT_32
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 44);
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
#endif

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
