// The copy of the firmware's TPM event log: crypto-agile and TCG 1.2 logs,
// the size of the last entry and of the final events, the record's bytes,
// and logs whose events would lead outside the memory that holds them,
// which count as no log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/guid.h"
#include "efi/tcg2.h"
#include "efi_stub/tpm_event_log.h"
#include "tests/fake_firmware/fake_memory.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace {

using quarn::fake::fake_tcg2;
using quarn::fake::service;
using bytes = std::vector<uint8_t>;

// The configuration table under which the stub publishes its record; record() looks it up by this
// GUID.
constexpr EFI_GUID tpm_log_guid = {0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Little-endian whatever the host, as the log formats require: 0x0000000b becomes 0b 00 00 00.
void put32(bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One entry of the Spec ID event's algorithm table. Agile events carry only the id in front of
// each digest, so the size listed here is what lets a reader step over it.
struct algorithm {
    uint16_t id;
    uint16_t digest_size;
};
// The registered TCG ids of SHA-1 (20 bytes) and SHA-256 (32 bytes).
const std::vector<algorithm> sha1_sha256 = {{0x0004, 20}, {0x000b, 32}};

// The crypto-agile log's first event: TCG 1.2 format, Spec ID event data.
bytes spec_id_header(const std::vector<algorithm>& algorithms, const char* signature = "Spec ID Event03") {
    // 16 bytes are 15 characters and the terminating zero, so a replacement signature must have
    // the same length.
    bytes data(signature, signature + 16);
    put32(data, 0);                        // platform class
    data.insert(data.end(), {0, 2, 0, 2});  // version, errata, UINTN size
    put32(data, static_cast<uint32_t>(algorithms.size()));
    for (auto a : algorithms) {
        put16(data, a.id);
        put16(data, a.digest_size);
    }
    data.push_back(0);  // no vendor information
    bytes event;
    // PCR 0 and event type 3, EV_NO_ACTION, followed below by a SHA-1 digest of 20 zero bytes.
    // With the data size that makes 32 bytes ahead of the event data.
    put32(event, 0);
    put32(event, 3);
    event.resize(event.size() + 20);
    put32(event, static_cast<uint32_t>(data.size()));
    return cat({event, data});
}

// A crypto-agile event with a digest for each algorithm id.
bytes agile_event(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests, const bytes& data) {
    // The size is 12 + (2 + digest) for each algorithm + 4 + data. With SHA-1, SHA-256 and 4 bytes
    // of data that is 12 + 22 + 34 + 4 + 4 = 76.
    bytes event;
    put32(event, pcr);
    put32(event, type);
    put32(event, static_cast<uint32_t>(digests.size()));
    for (auto d : digests) {
        put16(event, d.id);
        // The filler depends on the id, 0x34 for SHA-1 and 0x3b for SHA-256, so digests are told
        // apart in a failed comparison.
        event.insert(event.end(), d.digest_size, static_cast<uint8_t>(0x30 + d.id));
    }
    put32(event, static_cast<uint32_t>(data.size()));
    return cat({event, data});
}

// The fixed layout with one SHA-1 digest: 4 + 4 + 20 + 4 = 32 bytes, then the data. The data size
// therefore sits at offset 28.
bytes tcg12_event(uint32_t pcr, uint32_t type, const bytes& data) {
    bytes event;
    put32(event, pcr);
    put32(event, type);
    event.insert(event.end(), 20, 0x44);
    put32(event, static_cast<uint32_t>(data.size()));
    return cat({event, data});
}

// A 64-bit version of 1 and a 64-bit count, 16 bytes in all, ahead of the events. The count is
// passed separately so that it can promise more events than follow.
bytes final_table(uint64_t count, const bytes& events) {
    bytes table;
    put32(table, 1);
    put32(table, 0);
    put32(table, static_cast<uint32_t>(count));
    put32(table, static_cast<uint32_t>(count >> 32));
    return cat({table, events});
}

// Different lengths, 4 and 7, so that two events never have the same size and a mixed-up size
// shows.
const bytes text_a = {'f', 'i', 'r', 'm'};
const bytes text_b = {'l', 'o', 'a', 'd', 'e', 'r', 0};

// A memory map that shows only what a test placed.
struct log_world {
    quarn::fake::fake_firmware fw;
    quarn::fake::fake_memory_map memory{fw};
    fake_tcg2 tcg2{fw};

    const void* table(const EFI_GUID& guid) const {
        auto* st = const_cast<quarn::fake::fake_firmware&>(fw).system_table();
        for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
            if (efi_guid_equal(st->ConfigurationTable[i].VendorGuid, guid)) return st->ConfigurationTable[i].VendorTable;
        }
        return nullptr;
    }

    // The bytes in pages of their own, described in the memory map.
    uint32_t place(const bytes& content, UINT32 type = EfiBootServicesData) {
        // Rounded up to whole pages plus a spare one, so small slips past the content still land
        // in described memory. 145 bytes take 2 pages.
        size_t pages = (content.size() + 4095) / 4096 + 1;
        auto* at = static_cast<uint8_t*>(fw.low_alloc(pages * 4096, 4096));
        std::memcpy(at, content.data(), content.size());
        // The fakes take 32-bit addresses here, which is why the memory comes from low_alloc; a
        // higher address would be cut short by the cast.
        auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
        memory.add_region({type, address, pages});
        return address;
    }
    // The bytes at the very end of the pages the memory map shows.
    uint32_t place_at_end(const bytes& content) {
        size_t pages = (content.size() + 4095) / 4096;
        // One page more is allocated than the map is told about. A read past the content would
        // thus hit real memory and go unnoticed by the host, so only a check against the map can
        // reject the log.
        auto* at = static_cast<uint8_t*>(fw.low_alloc(pages * 4096 + 4096, 4096));
        // The last content byte is the last byte of the described pages. 148 bytes start at offset
        // 4096 - 148 = 3948 of their page.
        uint8_t* start = at + pages * 4096 - content.size();
        std::memcpy(start, content.data(), content.size());
        memory.add_region({EfiBootServicesData, reinterpret_cast<uintptr_t>(at), pages});
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(start));
    }
    void offer(EFI_TCG2_EVENT_LOG_FORMAT format, uint32_t location, uint32_t last_entry) {
        tcg2.set_event_log(format, EFI_SUCCESS, location, last_entry);
    }
    // The final events go into ACPI NVS memory, a different type from the log's, and so must be
    // accepted there too.
    void publish_final(const bytes& table) {
        fw.install_configuration_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(place(table, EfiACPIMemoryNVS))));
    }
    // The installed record: size, final-events size, version and log bytes.
    std::optional<bytes> record() const {
        // The fixed part is 4 + 4 + 1 = 9 bytes and the log starts right behind it, unaligned. The
        // 3 bytes after the log bring the block to size + 12, and they are compared as well.
        const auto* r = static_cast<const uint8_t*>(table(tpm_log_guid));
        if (r == nullptr) return std::nullopt;
        uint32_t size;
        std::memcpy(&size, r, 4);
        return bytes(r, r + 9 + size + 3);
    }
};

// The 3 trailing bytes must be zero, so leftover pool content in the record fails the comparison.
// An empty log still gives a record of 12 bytes.
bytes expected_record(const bytes& log, uint32_t final_size, uint8_t version) {
    bytes r;
    put32(r, static_cast<uint32_t>(log.size()));
    put32(r, final_size);
    r.push_back(version);
    return cat({r, log, bytes(3, 0)});
}

// Sizes used throughout: header 69, first 76, second 79 bytes. These are built at start-up in
// order of definition, so they must stay below sha1_sha256, text_a and text_b, which they read.
const bytes header = spec_id_header(sha1_sha256);
const bytes first = agile_event(0, 8, sha1_sha256, text_a);
const bytes second = agile_event(9, 6, sha1_sha256, text_b);

TEST(EfiTpmEventLog, RecordsOfWellFormedLogs) {
    // Algorithm 0x0012 is not in the header's table, so the size of this event cannot be worked
    // out. As a final event it ends the count; as the last log entry it is left out of the copy.
    const bytes unlisted = agile_event(1, 1, {{0x0004, 20}, {0x0012, 48}}, text_a);
    // Only the last character of the signature differs. Without a valid Spec ID event no agile
    // event can be sized, so just this header is copied and no final events are counted.
    const bytes no_spec_id = spec_id_header(sha1_sha256, "Spec ID Event02");
    // Two events of 32 + 4 = 36 and 32 + 7 = 39 bytes. The second shows that the last entry's data
    // is included in the copy.
    const bytes v1_log = cat({tcg12_event(0, 8, text_a), tcg12_event(4, 5, text_b)});
    const struct {
        const char* name;
        bytes log;
        std::optional<size_t> last;  // offset of the last entry; none: address 0
        bool v2_offered;
        std::optional<bytes> final_events;
        bytes copied;
        // The bytes of final events counted up to the first one that stops the count, without the
        // 16-byte table header. Two full events give 76 + 79 = 155.
        uint32_t final_size;
        uint8_t version;
    } cases[] = {
        {"crypto-agile with final events", cat({header, first, second}), header.size() + first.size(), true,
         final_table(2, cat({first, second})), cat({header, first, second}),
         static_cast<uint32_t>(first.size() + second.size()), 2},
        {"final events stop at an unlisted algorithm", cat({header, first}), header.size(), true,
         final_table(3, cat({first, unlisted, second})), cat({header, first}), static_cast<uint32_t>(first.size()),
         2},
        {"final events stop at a size of 0", cat({header, first}), header.size(), true,
         final_table(3, cat({first, agile_event(0, 0, sha1_sha256, {}), second})), cat({header, first}),
         static_cast<uint32_t>(first.size()), 2},
        {"no final events yet", cat({header, first}), header.size(), true, final_table(0, {}),
         cat({header, first}), 0, 2},
        {"no final-events table", cat({header, first}), header.size(), true, std::nullopt, cat({header, first}), 0,
         2},
        {"last entry address 0", cat({header, first}), std::nullopt, true, final_table(1, first), {},
         static_cast<uint32_t>(first.size()), 2},
        {"last entry of an unknown algorithm", cat({header, first, unlisted}), header.size() + first.size(), true,
         std::nullopt, cat({header, first}), 0, 2},
        {"header without the Spec ID signature", cat({no_spec_id, first}), no_spec_id.size(), true,
         final_table(1, first), no_spec_id, 0, 2},
        // The last entry is the header event itself: copied whole, so that
        // the final events come with the header that sizes them.
        {"only the header event", header, 0, true, final_table(1, first), header,
         static_cast<uint32_t>(first.size()), 2},
        {"only a header without the Spec ID signature", no_spec_id, 0, true, final_table(1, first), no_spec_id, 0,
         2},
        {"TCG 1.2 log", v1_log, tcg12_event(0, 8, text_a).size(), false, final_table(1, first), v1_log, 0, 1},
    };
    for (const auto& c : cases) {
        log_world w;
        uint32_t location = w.place(c.log);
        // The firmware reports where the last entry starts, not where the log ends, so the stub
        // has to size that entry itself. An address of 0 gives a record with no log bytes, yet the
        // final events are still counted.
        uint32_t last = c.last ? location + static_cast<uint32_t>(*c.last) : 0;
        if (c.v2_offered) w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, location, last);
        // The same log is also on offer in the 1.2 format. The list of requests below then proves
        // that it is not asked for once the newer format has answered.
        w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, location, last);
        if (c.final_events) w.publish_final(*c.final_events);
        quarn::capture_tpm_event_log();

        EXPECT_EQ(w.record(), expected_record(c.copied, c.final_size, c.version)) << c.name;
        EXPECT_EQ(w.tcg2.event_log_requests(),
                  (c.v2_offered ? std::vector<uint32_t>{2} : std::vector<uint32_t>{2, 1}))
            << c.name;
        // The record is the one block left; whatever else the step allocated must have been freed.
        ASSERT_EQ(w.fw.live_pool().size(), 1u) << c.name;
        EXPECT_EQ(w.fw.live_pool()[0].type, EfiACPIReclaimMemory) << c.name;
        // The 9-byte fixed part, the log and 3 bytes of padding.
        EXPECT_EQ(w.fw.live_pool()[0].size, c.copied.size() + 12) << c.name;
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
    }
}

// The call for the newer format succeeds but names no log. Success alone must not be taken as an
// answer, so the 1.2 format is tried next.
TEST(EfiTpmEventLog, LogAtLocationZeroFallsBackToTcg12) {
    log_world w;
    const bytes v1_log = tcg12_event(0, 8, text_a);
    uint32_t location = w.place(v1_log);
    w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, 0, 0);
    w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, location, location);
    quarn::capture_tpm_event_log();
    EXPECT_EQ(w.record(), expected_record(v1_log, 0, 1));
}

// Each case has one size, count or address that leads outside described memory. The log is then
// dropped whole and silently, not cut to the part that fits.
TEST(EfiTpmEventLog, EventsReachingOutsideTheirMemoryAreNoLog) {
    // The size field lies 4 bytes ahead of the data, at offset 79 - 7 - 4 = 68. Its new value is
    // 0xfff0, or 65520 bytes, against 7 really there.
    bytes long_data = second;
    // The event data size of the last entry: far beyond the log's pages.
    std::memcpy(long_data.data() + second.size() - text_b.size() - 4, "\xf0\xff\x00\x00", 4);
    bytes wide_header = header;
    // Offset 56 is the 32 bytes ahead of the event data plus 16 of signature, 4 of platform class
    // and 4 of version bytes. The count goes from 2 to 255, whose 4-byte entries would need 1020
    // bytes in an event of 37.
    wide_header[56] = 0xff;  // an algorithm count that runs past the header event
    const struct {
        const char* name;
        std::function<void(log_world&)> arrange;
    } cases[] = {
        {"last entry's data past the log's memory",
         [&](log_world& w) {
             uint32_t at = w.place_at_end(cat({header, long_data}));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + static_cast<uint32_t>(header.size()));
         }},
        {"last entry's digests past the log's memory",
         [&](log_world& w) {
             // 20 bytes hold the 12-byte start, the first algorithm id and only 6 of the 20 digest
             // bytes. The described memory ends there, before the data size can be reached.
             bytes cut(first.begin(), first.begin() + 20);
             uint32_t at = w.place_at_end(cat({header, cut}));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + static_cast<uint32_t>(header.size()));
         }},
        {"TCG 1.2 last entry past the log's memory",
         [&](log_world& w) {
             bytes event = tcg12_event(0, 8, text_a);
             // Raises the data size from 4 to 128, so the event claims 160 bytes where the memory
             // holds 36.
             event[28] = 0x80;
             uint32_t at = w.place_at_end(event);
             w.tcg2.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, EFI_SUCCESS, at, at);
         }},
        {"header's algorithm table past its event",
         [&](log_world& w) {
             uint32_t at = w.place(cat({wide_header, first}));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + static_cast<uint32_t>(header.size()));
         }},
        {"final event's data past the table's memory",
         [&](log_world& w) {
             // The log itself is well formed. A bad final event alone is enough for no record to
             // be installed.
             uint32_t at = w.place(cat({header, first}));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + static_cast<uint32_t>(header.size()));
             w.fw.install_configuration_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                                              reinterpret_cast<void*>(static_cast<uintptr_t>(
                                                  w.place_at_end(final_table(2, cat({first, long_data}))))));
         }},
        {"more final events than the table's memory holds",
         [&](log_world& w) {
             // The count says 3 but two events fill the memory to its end, so a third would start
             // exactly at the first byte outside.
             uint32_t at = w.place(cat({header, first}));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + static_cast<uint32_t>(header.size()));
             w.fw.install_configuration_table(&EFI_TCG2_FINAL_EVENTS_TABLE_GUID,
                                              reinterpret_cast<void*>(static_cast<uintptr_t>(
                                                  w.place_at_end(final_table(3, cat({first, second}))))));
         }},
        {"log in memory the map does not show",
         [&](log_world& w) {
             // Allocated without add_region, so the header is readable on the host but absent from
             // the memory map. The last entry is 0, which leaves the location as the only thing to
             // object to.
             auto* at = static_cast<uint8_t*>(w.fw.low_alloc(4096, 4096));
             std::memcpy(at, header.data(), header.size());
             auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, address, 0);
         }},
        {"last entry before the log",
         [&](log_world& w) {
             uint32_t at = w.place(cat({header, first}));
             // The log starts on a page boundary, so 64 bytes earlier lies outside its region.
             // Subtracting the start from such an address would wrap to a huge length.
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at - 64);
         }},
        {"last entry beyond the log's memory",
         [&](log_world& w) {
             uint32_t at = w.place(cat({header, first}));
             // 1 MiB past the start, while the 145 bytes placed have only 2 pages, 8 KiB,
             // described.
             w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at + 0x100000);
         }},
    };
    for (const auto& c : cases) {
        log_world w;
        c.arrange(w);
        quarn::capture_tpm_event_log();
        EXPECT_FALSE(w.record().has_value()) << c.name;
        // Rejecting a log must also free whatever was allocated to check it.
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
    }
}

TEST(EfiTpmEventLog, StepsThatEndWithoutATable) {
    const struct {
        const char* name;
        EFI_STATUS log_status;  // GetEventLog's answer in both formats
        std::optional<service> failing;
        // Which call to the service fails. The record is the second AllocatePool of the step, and
        // the only failure here that prints a line.
        unsigned nth;
        const char* console;
    } cases[] = {
        {"no log in either format", EFI_INVALID_PARAMETER, {}, 0, ""},
        {"both formats refused", EFI_DEVICE_ERROR, {}, 0, ""},
        {"memory map unreadable", EFI_SUCCESS, service::GetMemoryMap, 1, ""},
        {"no pool for the record", EFI_SUCCESS, service::AllocatePool, 2,
         "EFI stub: ERROR: Unable to allocate memory for event log\r\n"},
        {"table refused", EFI_SUCCESS, service::InstallConfigurationTable, 1, ""},
    };
    for (const auto& c : cases) {
        log_world w;
        // For a failing service the log must be valid, or the step would end before reaching it. A
        // lone header that is its own last entry is the smallest such log.
        if (c.log_status == EFI_SUCCESS) {
            uint32_t at = w.place(header);
            w.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, at, at);
        } else {
            // Both formats get the same status, since a refusal of one alone would send the stub
            // to the other.
            w.tcg2.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, c.log_status, 0, 0);
            w.tcg2.set_event_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, c.log_status, 0, 0);
        }
        // Armed after the log is placed, just before the stub runs.
        if (c.failing) w.fw.fail_call(*c.failing, c.nth, EFI_OUT_OF_RESOURCES);
        quarn::capture_tpm_event_log();
        EXPECT_FALSE(w.record().has_value()) << c.name;
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
        EXPECT_EQ(w.fw.console_text(), c.console) << c.name;
    }
}

// No fake_tcg2 is created, so the protocol cannot be found. The whole pool history is checked, not
// just live blocks: the stub must not even allocate and free anything before it has the protocol.
TEST(EfiTpmEventLog, WithoutTcg2NothingHappens) {
    quarn::fake::fake_firmware fw;
    quarn::fake::fake_memory_map memory{fw};
    quarn::capture_tpm_event_log();
    EXPECT_TRUE(fw.pool_history().empty());
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 0u);
}

}  // namespace
