// UEFI status codes. EFI_STATUS is UINTN in the firmware's ABI, which is 32
// bits in the image; the host build keeps it 32 bits too, so that the values
// (error bit 31) and the "0x%lx" lines that print them are the same there.
#pragma once

#include "efi/types.h"

using EFI_STATUS = UINT32;
#if QUARN_EFI_LAYOUT_32
static_assert(sizeof(EFI_STATUS) == sizeof(UINTN));
#endif

inline constexpr EFI_STATUS efi_error_bit = 0x80000000u;

inline constexpr EFI_STATUS EFI_SUCCESS = 0;
inline constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
inline constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
inline constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
inline constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
inline constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
inline constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
inline constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_bit | 7;
inline constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_bit | 8;
inline constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
inline constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
inline constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_bit | 15;
inline constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;
inline constexpr EFI_STATUS EFI_ABORTED = efi_error_bit | 21;
inline constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_bit | 26;

constexpr bool efi_error(EFI_STATUS status) { return (status & efi_error_bit) != 0; }
