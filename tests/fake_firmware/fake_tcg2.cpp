/*
 * Fills a TCG2 protocol table with static callbacks and installs it on a handle of its own. The
 * callbacks receive only the protocol pointer, so each follows the owner field next to the table
 * back to the C++ object and works on its state. Event-log answers come from what set_event_log
 * stored last, while measurements are checked, copied and appended for the test to inspect.
 */
#include "tests/fake_firmware/fake_tcg2.h"

#include <gtest/gtest.h>

#include <cstring>

#include "efi/guid.h"

namespace quarn::fake {

// The functions and owner are set before install_protocol makes the table reachable, since the
// callbacks follow owner without checking it.
fake_tcg2::fake_tcg2(fake_firmware& firmware)
    : firmware_(firmware), instance_(firmware.low_new<instance>()), handle_(firmware.create_handle()) {
    instance_->protocol.HashLogExtendEvent = hash_log_extend_event;
    instance_->protocol.GetEventLog = get_event_log;
    instance_->owner = this;
    firmware.install_protocol(handle_, EFI_TCG2_PROTOCOL_GUID, &instance_->protocol);
}

void fake_tcg2::set_event_log(EFI_TCG2_EVENT_LOG_FORMAT format, EFI_STATUS status,
                              EFI_PHYSICAL_ADDRESS location, EFI_PHYSICAL_ADDRESS last_entry) {
    if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        misuse() << "fake TCG2: no such event-log format " << format;
        return;
    }
    logs_[format] = {status, location, last_entry};
}

EFI_STATUS fake_tcg2::get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                    BOOLEAN* truncated) {
    // The cast holds because protocol is the first member of instance, so both have the same
    // address.
    fake_tcg2& tcg2 = *reinterpret_cast<instance*>(self)->owner;
    // Recorded ahead of the checks, so a refused request shows up in event_log_requests() too.
    tcg2.log_requests_.push_back(format);
    if (location == nullptr || last_entry == nullptr || truncated == nullptr) return EFI_INVALID_PARAMETER;
    if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        return EFI_INVALID_PARAMETER;
    }
    const event_log_answer& answer = tcg2.logs_[format];
    // A stored failure leaves the caller's three outputs untouched.
    if (answer.status != EFI_SUCCESS) return answer.status;
    *location = answer.location;
    *last_entry = answer.last_entry;
    *truncated = 0;
    return EFI_SUCCESS;
}

EFI_STATUS fake_tcg2::hash_log_extend_event(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                            EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                            EFI_TCG2_EVENT* event) {
    fake_tcg2& tcg2 = *reinterpret_cast<instance*>(self)->owner;
    // An injected failure returns here, so events_ holds nothing for that call.
    if (auto injected = tcg2.firmware_.enter(service::Tcg2HashLogExtendEvent)) return *injected;
    if (event == nullptr) return EFI_INVALID_PARAMETER;

    UINT32 size;
    std::memcpy(&size, event, sizeof(size));
    // Size is the caller's claim, so it is bounded both ways before the record is copied: no
    // smaller than the fixed structure, no longer than the live pool block allows.
    if (size < sizeof(EFI_TCG2_EVENT) || !tcg2.firmware_.inside_live_pool(event, size)) {
        misuse() << "fake TCG2: event record of " << size << " bytes is not inside a live pool block";
        return EFI_INVALID_PARAMETER;
    }
    const auto* measured = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(data));
    logged_event logged{flags, data, length, {}, {}};
    const auto* record = reinterpret_cast<const uint8_t*>(event);
    logged.record.assign(record, record + size);
    logged.measured.assign(measured, measured + length);
    tcg2.events_.push_back(std::move(logged));
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
