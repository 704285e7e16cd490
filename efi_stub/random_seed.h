// The random seed that the kernel receives as a configuration table, from
// the firmware's random-number protocol, the "RandomSeed" variable and a
// seed table that an earlier boot stage installed.
#pragma once

#include <cstdint>

#include "efi/status.h"
#include "efi/types.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// The record: `size` seed bytes follow the size field.
struct random_seed_record {
    uint32_t size;
};
static_assert(sizeof(random_seed_record) == 4);

// Both the table's GUID and the vendor GUID of the "RandomSeed" variable.
constexpr EFI_GUID random_seed_table_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

inline constexpr uint32_t random_seed_protocol_bytes = 32;
// An earlier table with more seed bytes than this is left as it is.
inline constexpr uint32_t random_seed_merge_limit = 512;

// Gathers the seed and installs it. Seed material that is not handed on is
// zeroed before its memory is freed. EFI_SUCCESS when the table was
// installed, else the status of the service that failed.
EFI_STATUS install_random_seed_table();

}  // namespace quarn
#pragma GCC visibility pop
