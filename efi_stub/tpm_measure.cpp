/*
 * Builds a temporary tagged-event record from a fixed table row and passes it to the firmware
 * together with the memory to hash. The record only describes the event; the digest is taken over
 * the caller's bytes.
 */
#include "efi_stub/tpm_measure.h"

#include "efi/guid.h"
#include "efi/tcg2.h"
#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "runtime/string.h"

namespace quarn {

// Indexed by measured_event_row, so the order must match that enum. Lengths count the NUL: "Quarn
// initrd" has 12 characters, hence 13.
constexpr measured_event measured_event_table[2] = {
    {9, 0x8f3b22ec, 13, "Quarn initrd"},
    {9, 0x8f3b22ed, 26, "LOADED_IMAGE::LoadOptions"},
};

EFI_STATUS measure_tagged_event(uint32_t address, uint32_t size, uint32_t row) {
    EFI_TCG2_PROTOCOL* tcg2 = nullptr;
    // The status is not kept; the pointer, preset to null, tells whether a protocol was found.
    boot_services()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2));
    if (tcg2 == nullptr) return EFI_UNSUPPORTED;

    // row must be 0 or 1, as it indexes the table directly.
    const measured_event& entry = measured_event_table[row];
    EFI_TCG2_TAGGED_EVENT* record = nullptr;
    uint32_t record_size = sizeof(EFI_TCG2_TAGGED_EVENT) + entry.description_length;
    EFI_STATUS status =
        boot_services()->AllocatePool(EfiLoaderData, record_size, reinterpret_cast<void**>(&record));
    if (status == EFI_SUCCESS) {
        record->Event.Size = record_size;
        record->Event.Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
        record->Event.Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
        record->Event.Header.PCRIndex = entry.pcr_index;
        record->Event.Header.EventType = EV_EVENT_TAG;
        record->TaggedEventID = entry.event_tag;
        record->TaggedEventDataSize = entry.description_length;
        memcpy(record + 1, entry.description, entry.description_length);
        status = tcg2->HashLogExtendEvent(tcg2, 0, address, size, &record->Event);
        boot_services()->FreePool(record);
    }
    // A failed allocation also arrives here, with no record to free.
    if (status != EFI_SUCCESS) {
        console_printf(warning_line("WARNING: Failed to measure data for event %d: 0x%lx\n"),
                       static_cast<int32_t>(row), status);
    }
    return status;
}

}  // namespace quarn
