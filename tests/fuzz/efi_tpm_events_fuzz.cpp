// The TPM event arithmetic over arbitrary logs and final-events tables, each
// in a buffer of exactly its size (so that any read past it is caught):
// the last entry at a chosen offset sized in both formats, and the walk of
// the final events. A size reported as inside never runs past the bytes
// it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "efi_stub/tpm_events.h"

namespace {

uint8_t* exact_copy(const uint8_t* data, size_t size) {
    auto* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(copy, data, size);
    return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Two 16-bit words: where the last entry lies in the log, and how long
    // the log is; the bytes after the log are the final-events table.
    size_t body = size - 4;
    size_t log_size = (data[2] | data[3] << 8) % (body + 1);
    size_t entry_at = log_size == 0 ? 0 : (data[0] | data[1] << 8) % log_size;
    uint8_t* log = exact_copy(data + 4, log_size);
    uint8_t* table = exact_copy(data + 4 + log_size, body - log_size);

    const quarn::readable_bytes header = {log, static_cast<uint32_t>(log_size)};
    const quarn::readable_bytes entry = {log + entry_at, static_cast<uint32_t>(log_size - entry_at)};
    const quarn::tpm_event_size v1 = quarn::tcg_1_2_event_size(entry);
    if (v1.inside && (v1.size < 32 || v1.size > entry.length)) std::abort();
    const quarn::tpm_event_size v2 = quarn::crypto_agile_event_size(entry, header);
    if (v2.inside && v2.size > entry.length) std::abort();
    const quarn::tpm_event_size final_events =
        quarn::final_events_size({table, static_cast<uint32_t>(body - log_size)}, header);
    if (final_events.inside && final_events.size + 16 > body - log_size && final_events.size != 0) std::abort();

    std::free(log);
    std::free(table);
    return 0;
}
