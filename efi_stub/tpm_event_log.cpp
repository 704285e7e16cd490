#include "efi_stub/tpm_event_log.h"

#include "efi/guid.h"
#include "efi/tcg2.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/memory.h"
#include "efi_stub/physical_address.h"
#include "runtime/string.h"

namespace quarn {
namespace {

constexpr uint32_t page_size = 4096;
constexpr uint64_t four_gib = uint64_t{1} << 32;

// How many bytes from address on lie in the descriptor of the memory map
// that holds it (below 4 GiB); 0 when none does.
uint32_t readable_length(boot_memory_map* map, uint32_t address) {
    const uint8_t* descriptors = boot_memory_map_descriptors(map);
    for (uint32_t offset = 0; whole_descriptor_at(offset, map->map_size, map->desc_size); offset += map->desc_size) {
        EFI_MEMORY_DESCRIPTOR d;
        memcpy(&d, descriptors + offset, sizeof(d));
        if (address < d.PhysicalStart) continue;
        uint64_t end = d.NumberOfPages >= (four_gib - d.PhysicalStart) / page_size
                           ? four_gib
                           : d.PhysicalStart + d.NumberOfPages * page_size;
        if (address < end) return static_cast<uint32_t>(end - address);
    }
    return 0;
}

readable_bytes readable_at(boot_memory_map* map, uint32_t address) {
    return {at_address<const uint8_t>(address), readable_length(map, address)};
}

// The bytes to copy, from the log's first event to the end of its last
// entry (its start when the last entry cannot be sized), inside what may be
// read. False for a log whose events reach outside it.
bool size_log(readable_bytes log, uint8_t version, uint32_t start, uint32_t last, uint32_t* size) {
    *size = 0;
    if (log.length == 0) return false;
    if (last == 0) return true;
    if (last < start || last - start >= log.length) return false;
    uint32_t before = last - start;
    readable_bytes entry = {log.start + before, log.length - before};
    // A log that holds only its header event ends with that event, which is
    // in the TCG 1.2 format in either version.
    tpm_event_size last_size = version == 1 || before == 0 ? tcg_1_2_event_size(entry)
                                                           : crypto_agile_event_size(entry, log);
    if (!last_size.inside || last_size.size > 0xffffffffu - tpm_event_log_extra_size - before) return false;
    *size = before + last_size.size;
    return true;
}

// Fills the record and installs it; frees it when the final events reach
// outside their table or the firmware refuses it.
void publish_log(tpm_event_log_record* record, boot_memory_map* map, readable_bytes log, uint32_t size,
                 uint8_t version) {
    EFI_BOOT_SERVICES* bs = boot_services();
    uint32_t final_size = 0;
    const void* final_table = version == 2 ? find_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID) : nullptr;
    if (final_table != nullptr) {
        tpm_event_size final_events = final_events_size(readable_at(map, address_of(final_table)), log);
        if (!final_events.inside) {
            bs->FreePool(record);
            return;
        }
        final_size = final_events.size;
    }
    memset(record, 0, size + tpm_event_log_extra_size);
    record->size = size;
    record->final_events_size = final_size;
    record->version = version;
    memcpy(reinterpret_cast<uint8_t*>(record) + tpm_event_log_header_size, log.start, size);
    if (bs->InstallConfigurationTable(&tpm_event_log_table_guid, record) != EFI_SUCCESS) bs->FreePool(record);
}

}  // namespace

void capture_tpm_event_log() {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_TCG2_PROTOCOL* tcg2 = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2)) != EFI_SUCCESS ||
        tcg2 == nullptr) {
        return;
    }
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = 0;
    uint8_t version = 2;
    EFI_STATUS status =
        tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &location, &last_entry, &truncated);
    if (status != EFI_SUCCESS || location == 0) {
        version = 1;
        location = 0;
        last_entry = 0;
        status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &location, &last_entry, &truncated);
        if (status != EFI_SUCCESS || location == 0) return;
    }

    // What may be read of the log: from its start to the end of the memory
    // the firmware's map shows it in. A malformed log counts as none.
    boot_memory_map* map = nullptr;
    if (fetch_memory_map(&map, false) != EFI_SUCCESS) return;
    uint32_t start = static_cast<uint32_t>(location);
    readable_bytes log = readable_at(map, start);
    uint32_t size = 0;
    if (size_log(log, version, start, static_cast<uint32_t>(last_entry), &size)) {
        tpm_event_log_record* record = nullptr;
        if (bs->AllocatePool(EfiACPIReclaimMemory, size + tpm_event_log_extra_size,
                             reinterpret_cast<void**>(&record)) != EFI_SUCCESS) {
            console_printf(error_line("ERROR: Unable to allocate memory for event log\n"));
        } else {
            publish_log(record, map, log, size, version);
        }
    }
    bs->FreePool(map);
}

}  // namespace quarn
