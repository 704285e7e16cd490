// The PCI I/O protocol: the members the stub calls (configuration-space
// access and the device's location) typed, the others kept as untyped slots
// so that every later member stays at its offset.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

// Lets a caller find a PCI device's address and read or write its configuration space through one
// protocol instance per device. GetLocation reports segment, bus, device and function through four
// pointers, while the Pci pair moves data at an offset in that device's configuration space.
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 {
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
};

// Declared early because the function type below takes a pointer to it, while the struct itself
// holds members of that type.
struct EFI_PCI_IO_PROTOCOL;

using EFI_PCI_IO_PROTOCOL_CONFIG = EFI_STATUS (*)(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                                  UINT32 offset, UINTN count, void* buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
    void* Read;
    void* Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
    // The count is in units of width, not bytes: EfiPciIoWidthUint32 with count 2 moves 8 bytes.
    EFI_PCI_IO_PROTOCOL_CONFIG Read;
    EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

struct EFI_PCI_IO_PROTOCOL {
    void* PollMem;
    void* PollIo;
    EFI_PCI_IO_PROTOCOL_ACCESS Mem;
    EFI_PCI_IO_PROTOCOL_ACCESS Io;
    EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
    void* CopyMem;
    void* Map;
    void* Unmap;
    void* AllocateBuffer;
    void* FreeBuffer;
    void* Flush;
    EFI_STATUS (*GetLocation)(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                              UINTN* function);
    void* Attributes;
    void* GetBarAttributes;
    void* SetBarAttributes;
    UINT64 RomSize;
    void* RomImage;
};

#if QUARN_EFI_LAYOUT_32
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
// RomImage ends at 84; the 8-byte alignment of RomSize rounds the size up to 88.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);
#endif
