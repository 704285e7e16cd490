// The random-number-generator protocol and the algorithm the stub asks for.
#pragma once

#include "efi/status.h"
#include "efi/types.h"

struct EFI_RNG_PROTOCOL {
    void* GetInfo;
    // A null algorithm asks for the protocol's default one.
    EFI_STATUS (*GetRNG)(EFI_RNG_PROTOCOL* self, const EFI_GUID* algorithm, UINTN length, UINT8* value);
};

#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_RNG_PROTOCOL) == 8);
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
#endif

constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
// Raw entropy, not conditioned by a deterministic generator.
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
