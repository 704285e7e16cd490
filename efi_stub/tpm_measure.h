// Measurement of memory into a TPM register as a tagged event, through the
// firmware's TCG2 protocol.
#pragma once

#include <cstdint>

#include "efi/status.h"

#pragma GCC visibility push(hidden)
namespace quarn {

inline constexpr uint32_t measured_event_description_size = 52;

struct measured_event {
    uint32_t pcr_index;
    uint32_t event_tag;
    uint32_t description_length;  // with the terminating NUL
    char description[measured_event_description_size];
};
static_assert(sizeof(measured_event) == 64);

enum measured_event_row : uint32_t {
    measured_event_initrd = 0,
    measured_event_load_options = 1,
};

extern const measured_event measured_event_table[2];

// Hashes size bytes at address into the row's register and logs the row's
// tagged event. EFI_UNSUPPORTED, silently, when there is no TCG2 protocol;
// any other failure prints a warning and returns the firmware's status.
EFI_STATUS measure_tagged_event(uint32_t address, uint32_t size, uint32_t row);

}  // namespace quarn
#pragma GCC visibility pop
