// Short ways to the firmware's service tables through `uefi_system_table`.
#pragma once

#include "efi/system_table.h"
#include "efi_stub/globals.h"

#pragma GCC visibility push(hidden)
namespace quarn {

inline EFI_BOOT_SERVICES* boot_services() { return uefi_system_table->BootServices; }

// The handles of a list that LocateHandle filled: no more than the buffer
// of buffer_size bytes holds, whatever size it reported with them.
inline UINTN located_handle_count(UINTN reported_size, UINTN buffer_size) {
    return (reported_size < buffer_size ? reported_size : buffer_size) / sizeof(EFI_HANDLE);
}

}  // namespace quarn
#pragma GCC visibility pop
