/*
 * Sizes TPM events by stepping through their variable-length fields. The TCG 1.2 format needs only
 * its data size, while a crypto-agile event also needs the log's first event, whose table gives
 * the digest size for each algorithm id. The final-events walk sizes one event at a time and moves
 * on by the result. Two outcomes are kept apart: `outside` marks a malformed log, and `unsized`
 * means that the fields read so far were readable but give no size.
 */
#include "efi_stub/tpm_events.h"

#include "runtime/string.h"

namespace quarn {
namespace {

constexpr uint32_t EV_NO_ACTION = 3;
// TCG_PCR_EVENT: PCR index, event type, SHA-1 digest, event data size.
constexpr uint32_t tcg_1_2_event_data_size_at = 28;
constexpr uint32_t tcg_1_2_event_fixed_size = 32;
constexpr uint32_t sha1_digest_at = 8;
constexpr uint32_t sha1_digest_size = 20;
// The Spec ID event, the header event's data.
constexpr uint32_t spec_id_signature_at = 32;
constexpr uint32_t spec_id_algorithm_count_at = 56;
constexpr uint32_t spec_id_algorithms_at = 60;
constexpr char spec_id_signature[16] = "Spec ID Event03";
// TCG_PCR_EVENT2: PCR index, event type, digest count, then the digests.
constexpr uint32_t crypto_agile_digest_count_at = 8;
constexpr uint32_t crypto_agile_digests_at = 12;
// EFI_TCG2_FINAL_EVENTS_TABLE: version, NumberOfEvents, then the events.
constexpr uint32_t final_events_count_at = 8;
constexpr uint32_t final_events_at = 16;

constexpr tpm_event_size outside = {0, false};
constexpr tpm_event_size unsized = {0, true};

// Fields may lie at any alignment.
template <typename T>
T read_field(const uint8_t* at) {
    T value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// The sum offset + length is never formed, so it cannot wrap. For offset 30 and length 4 in 32
// bytes, 4 is more than the 2 left, so the answer is false.
bool holds(readable_bytes bytes, uint64_t offset, uint64_t length) {
    return offset <= bytes.length && length <= bytes.length - offset;
}

// offset must not exceed bytes.length, or the remaining length would wrap to a huge value.
readable_bytes from(readable_bytes bytes, uint32_t offset) { return {bytes.start + offset, bytes.length - offset}; }

bool all_zero(const uint8_t* bytes, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The header event's readable bytes, cut to its own extent; length 0 when
// it does not fit in what may be read.
readable_bytes header_extent(readable_bytes header) {
    if (!holds(header, 0, tcg_1_2_event_fixed_size)) return {header.start, 0};
    uint32_t data_size = read_field<uint32_t>(header.start + tcg_1_2_event_data_size_at);
    // Added in 64 bits: in 32 bits a data size of 0xfffffff0 would wrap the sum to 16 and pass the
    // next test.
    uint64_t size = uint64_t{tcg_1_2_event_fixed_size} + data_size;
    if (size > header.length) return {header.start, 0};
    return {header.start, static_cast<uint32_t>(size)};
}

}  // namespace

tpm_event_size tcg_1_2_event_size(readable_bytes event) {
    if (!holds(event, 0, tcg_1_2_event_fixed_size)) return outside;
    uint64_t size = uint64_t{tcg_1_2_event_fixed_size} +
                    read_field<uint32_t>(event.start + tcg_1_2_event_data_size_at);
    if (size > event.length) return outside;
    return {static_cast<uint32_t>(size), true};
}

tpm_event_size crypto_agile_event_size(readable_bytes event, readable_bytes header) {
    // Cutting the header to its own event keeps the algorithm table from being read out of the
    // events that follow it.
    header = header_extent(header);
    if (header.length == 0) return outside;
    if (read_field<uint32_t>(header.start) != 0 || read_field<uint32_t>(header.start + 4) != EV_NO_ACTION ||
        !all_zero(header.start + sha1_digest_at, sha1_digest_size)) {
        return unsized;
    }
    if (!holds(header, spec_id_signature_at, sizeof(spec_id_signature))) return outside;
    // Compares all 16 bytes, the terminating NUL included.
    if (memcmp(header.start + spec_id_signature_at, spec_id_signature, sizeof(spec_id_signature)) != 0) {
        return unsized;
    }
    if (!holds(header, spec_id_algorithm_count_at, 4)) return outside;
    uint32_t algorithms = read_field<uint32_t>(header.start + spec_id_algorithm_count_at);
    // Each table entry takes 4 bytes, a 2-byte algorithm id and a 2-byte digest size. The product
    // is widened so that a large count cannot wrap past the check.
    if (!holds(header, spec_id_algorithms_at, uint64_t{algorithms} * 4)) return outside;
    if (algorithms == 0) return unsized;

    if (!holds(event, 0, crypto_agile_digests_at)) return outside;
    if (read_field<uint32_t>(event.start + crypto_agile_digest_count_at) != algorithms) return unsized;
    // With digests of 20 and 32 bytes, the digests end at 12 + 22 + 34 = 68; 10 bytes of event
    // data then give a size of 68 + 4 + 10 = 82.
    uint64_t offset = crypto_agile_digests_at;
    for (uint32_t i = 0; i < algorithms; ++i) {
        if (!holds(event, offset, 2)) return outside;
        uint16_t id = read_field<uint16_t>(event.start + offset);
        const uint8_t* entry = header.start + spec_id_algorithms_at;
        uint32_t j = 0;
        while (j < algorithms && read_field<uint16_t>(entry + j * 4) != id) ++j;
        if (j == algorithms) return unsized;
        // Skips the 2-byte id and the digest, whose length comes from the header's entry. The new
        // offset may lie past the end; the next `holds` catches that before anything is read
        // there.
        offset += 2 + read_field<uint16_t>(entry + j * 4 + 2);
    }
    if (!holds(event, offset, 4)) return outside;
    uint32_t data_size = read_field<uint32_t>(event.start + offset);
    if (read_field<uint32_t>(event.start + 4) == 0 && data_size == 0) return unsized;
    uint64_t size = offset + 4 + data_size;
    if (size > event.length) return outside;
    return {static_cast<uint32_t>(size), true};
}

tpm_event_size final_events_size(readable_bytes table, readable_bytes header) {
    if (!holds(table, 0, final_events_at)) return outside;
    // Only the low 32 bits of the count are used.
    uint32_t count = read_field<uint32_t>(table.start + final_events_count_at);
    uint32_t offset = final_events_at;
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        tpm_event_size event = crypto_agile_event_size(from(table, offset), header);
        if (!event.inside) return outside;
        // A size of 0 cannot advance the walk, so it stops with the bytes counted so far and still
        // reports the table as well formed.
        if (event.size == 0) break;
        total += event.size;
        // An event that is inside ends within the table, so offset never passes table.length and
        // `from` keeps its precondition.
        offset += event.size;
    }
    return {total, true};
}

}  // namespace quarn
