// Saves the EFI stub's globals and puts them back, so that every test
// starts from the values the image has at load.
#pragma once

#include "efi_stub/globals.h"

namespace quarn::fake {

class stub_globals_snapshot {
public:
    stub_globals_snapshot()
        : system_table_(uefi_system_table),
          log_level_(console_log_level),
          novamap_(novamap_flag),
          noinitrd_(noinitrd_flag),
          disable_pci_dma_(disable_pci_dma_flag),
          video_(video_request) {}
    ~stub_globals_snapshot() {
        uefi_system_table = system_table_;
        console_log_level = log_level_;
        novamap_flag = novamap_;
        noinitrd_flag = noinitrd_;
        disable_pci_dma_flag = disable_pci_dma_;
        video_request = video_;
    }
    stub_globals_snapshot(const stub_globals_snapshot&) = delete;
    stub_globals_snapshot& operator=(const stub_globals_snapshot&) = delete;

private:
    EFI_SYSTEM_TABLE* system_table_;
    int32_t log_level_;
    uint8_t novamap_;
    uint8_t noinitrd_;
    uint8_t disable_pci_dma_;
    video_request_record video_;
};

}  // namespace quarn::fake
