/*
 * Defines the stub's shared state; console_log_level needs no section attribute because its
 * nonzero initialiser already avoids BSS.
 */
#include "efi_stub/globals.h"

namespace quarn {

QUARN_STUB_DATA EFI_SYSTEM_TABLE* uefi_system_table = nullptr;
int32_t console_log_level = 7;
QUARN_STUB_DATA uint8_t novamap_flag = 0;
QUARN_STUB_DATA uint8_t noinitrd_flag = 0;
QUARN_STUB_DATA uint8_t disable_pci_dma_flag = 0;
QUARN_STUB_DATA video_request_record video_request = {};

}  // namespace quarn
