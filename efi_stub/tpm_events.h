// Sizes of TPM events as the firmware logs them. The events come from
// firmware: every field is read only when it lies inside the bytes known to
// be readable, so a malformed event cannot lead a walk outside the memory
// that holds the log.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)
namespace quarn {

// Readable bytes from a place on: the event arithmetic reads nothing at or
// beyond start + length.
struct readable_bytes {
    const uint8_t* start;
    uint32_t length;
};

// The size of an event. `inside` is false when a field that the size
// depends on (of the event or of the log's header event) would lie outside
// its readable bytes, or the event would end beyond them: the log is
// malformed. Otherwise `size` is the event's size, 0 when it cannot be
// determined.
struct tpm_event_size {
    uint32_t size;
    bool inside;
};

// A crypto-agile event, sized with the log's first event as its header.
tpm_event_size crypto_agile_event_size(readable_bytes event, readable_bytes header);
// An event in the TCG 1.2 format.
tpm_event_size tcg_1_2_event_size(readable_bytes event);

// The bytes of events that the final-events table holds, walked with the
// log's header event; `inside` false for a malformed table.
tpm_event_size final_events_size(readable_bytes table, readable_bytes header);

}  // namespace quarn
#pragma GCC visibility pop
