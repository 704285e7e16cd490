// Short ways to the firmware's service tables through `uefi_system_table`.
#pragma once

#include "efi/system_table.h"
#include "efi_stub/globals.h"

#pragma GCC visibility push(hidden)
namespace quarn {

inline EFI_BOOT_SERVICES* boot_services() { return uefi_system_table->BootServices; }

}  // namespace quarn
#pragma GCC visibility pop
