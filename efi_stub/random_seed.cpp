/*
 * Packs seed bytes from up to three sources into one pool record and installs it as a
 * configuration table. The firmware's generator and the stored variable are the fresh sources; an
 * earlier stage's table is only appended to them and is not reinstalled on its own. Sizes are
 * settled first, because one allocation must hold all the parts. The parts are then written back
 * to back, with `got` counting the valid bytes so far.
 */
#include "efi_stub/random_seed.h"

#include "efi/rng.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "runtime/string.h"

namespace quarn {
namespace {

constexpr CHAR16 random_seed_variable_name[] = u"RandomSeed";

// Lines printed when the step ends without a new table; the second only
// when an earlier stage's seed stays installed.
void warn_no_new_seed(const char* first, bool earlier_table) {
    console_printf(first);
    if (earlier_table) console_printf(warning_line("WARNING: Retaining bootloader-supplied seed only"));
}

}  // namespace

EFI_STATUS install_random_seed_table() {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_RUNTIME_SERVICES* rt = uefi_system_table->RuntimeServices;

    EFI_RNG_PROTOCOL* rng = nullptr;
    EFI_STATUS locate_status = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rng));

    UINTN variable_size = 0;
    rt->GetVariable(random_seed_variable_name, &random_seed_table_guid, nullptr, &variable_size, nullptr);

    // Only the fresh sources count here. With neither, the step returns LocateProtocol's status,
    // prints nothing and leaves an earlier table in place.
    uint64_t wanted = (rng != nullptr ? random_seed_protocol_bytes : 0) + uint64_t{variable_size};
    if (wanted == 0) return locate_status;

    auto* earlier = static_cast<random_seed_record*>(find_configuration_table(random_seed_table_guid));
    // Stays 0 for a missing or oversized earlier table, which is then neither copied, wiped nor
    // freed below.
    uint32_t merged = earlier != nullptr && earlier->size <= random_seed_merge_limit ? earlier->size : 0;

    // With 32 protocol bytes, a 64-byte variable and 32 earlier bytes this is 4 + 96 + 32 = 132;
    // if both fresh sources deliver in full, `size` becomes 128.
    uint64_t block_size = sizeof(random_seed_record) + wanted + merged;
    // Clamped so that the cast to a 32-bit UINTN cannot wrap a huge sum into a small allocation.
    if (block_size > 0xffffffffu) block_size = 0xffffffffu;
    random_seed_record* record = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiACPIReclaimMemory, static_cast<UINTN>(block_size),
                                         reinterpret_cast<void**>(&record));
    if (status != EFI_SUCCESS) {
        warn_no_new_seed(warning_line("WARNING: Failed to allocate memory for RNG seed.\n"), earlier != nullptr);
        return status;
    }
    uint8_t* seed = reinterpret_cast<uint8_t*>(record + 1);

    // The status of the last service that failed.
    EFI_STATUS failure = EFI_NOT_FOUND;
    uint32_t got = 0;
    if (rng != nullptr) {
        status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, random_seed_protocol_bytes, seed);
        // Firmware that lacks the raw algorithm is asked again with null, which selects its
        // default one.
        if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, random_seed_protocol_bytes, seed);
        if (status == EFI_SUCCESS) {
            got = random_seed_protocol_bytes;
        } else {
            failure = status;
        }
    }

    if (variable_size != 0) {
        UINTN read_size = variable_size;
        status = rt->GetVariable(random_seed_variable_name, &random_seed_table_guid, nullptr, &read_size, seed + got);
        // The seed counts only once the variable is gone, so that it is
        // never used twice.
        if (status == EFI_SUCCESS) {
            status = rt->SetVariable(random_seed_variable_name, &random_seed_table_guid, 0, 0, nullptr);
        }
        if (status == EFI_SUCCESS) {
            got += static_cast<uint32_t>(read_size < variable_size ? read_size : variable_size);
        } else {
            failure = status;
            // `got` has not moved, so these bytes are not part of the seed; they are wiped because
            // the block may still be installed with the other sources' bytes.
            memset(seed + got, 0, variable_size);
        }
    }

    if (got != 0) {
        if (merged != 0) {
            memcpy(seed + got, earlier + 1, merged);
            got += merged;
        }
        record->size = got;
        status = bs->InstallConfigurationTable(&random_seed_table_guid, record);
        if (status == EFI_SUCCESS) {
            if (merged != 0) {
                // Done only after the new table is in place: until then the earlier record is the
                // installed one, and a refused install must leave it intact.
                memset(earlier + 1, 0, merged);
                bs->FreePool(earlier);
            }
            return EFI_SUCCESS;
        }
        failure = status;
    }
    memset(record, 0, static_cast<size_t>(block_size));
    bs->FreePool(record);
    warn_no_new_seed(warning_line("WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n"),
                     earlier != nullptr);
    return failure;
}

}  // namespace quarn
