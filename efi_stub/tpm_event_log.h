// The copy of the firmware's TPM event log that the kernel receives as a
// configuration table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/types.h"
#include "efi_stub/tpm_events.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// The record's fixed part; `log` bytes follow `version`, then 3 zero bytes.
struct tpm_event_log_record {
    uint32_t size;               // bytes of log copied
    uint32_t final_events_size;  // bytes of final events at the time of the copy
    uint8_t version;             // 1: TCG 1.2 format, 2: crypto-agile
};
static_assert(offsetof(tpm_event_log_record, final_events_size) == 4);
static_assert(offsetof(tpm_event_log_record, version) == 8);
inline constexpr uint32_t tpm_event_log_header_size = 9;
inline constexpr uint32_t tpm_event_log_extra_size = 12;  // the header and the zero tail

constexpr EFI_GUID tpm_event_log_table_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Copies the firmware's event log into a tpm_event_log_record installed
// for the kernel. Reports only a failed allocation.
void capture_tpm_event_log();

}  // namespace quarn
#pragma GCC visibility pop
