// Memory services against the fake firmware's memory map: the record that
// fetch_memory_map builds and publishes, its release on every failure, the
// page arithmetic of the allocators, and the first fit of
// allocate_pages_above with the descriptors it must pass over.
#include <gtest/gtest.h>

#include <cstring>

#include "efi_stub/memory.h"
#include "tests/host/efi_entry_fixture.h"

namespace {

using quarn::boot_memory_map;
using quarn::fake::EFI_MEMORY_HOT_PLUGGABLE;
using quarn::fake::EFI_MEMORY_WB;
using quarn::fake::memory_region;
using quarn::fake::page_range;
using quarn::fake::page_request;
using quarn::fake::service;
using quarn::test::boot_memory_map_guid;
using quarn::test::stub_environment;

// The first address that no longer fits in the stub's 32-bit addresses.
constexpr uint64_t gib4 = uint64_t{1} << 32;

// Steps by the record's desc_size, not by the size of the C type: the fake's descriptors are 48
// bytes apart while the type has 40, so plain array indexing would go wrong from entry 1 on.
// Copying out also avoids reading through a cast pointer.
EFI_MEMORY_DESCRIPTOR descriptor(boot_memory_map* map, uint32_t i) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, quarn::boot_memory_map_descriptors(map) + i * map->desc_size, sizeof(d));
    return d;
}

// Fetches the map once as a private copy and once as a published table. The contents must be the
// same; the memory type of the block and the configuration table entry are what differ.
TEST(EfiMemory, FetchedRecordHoldsTheMapWithSlack) {
    for (bool install : {false, true}) {
        stub_environment env;
        boot_memory_map* map = nullptr;
        ASSERT_EQ(quarn::fetch_memory_map(&map, install), EFI_SUCCESS);
        const auto& regions = env.memory.regions();
        EXPECT_EQ(map->map_size, regions.size() * 48);
        EXPECT_EQ(map->desc_size, 48u);
        EXPECT_EQ(map->desc_ver, 1u);
        // Room for 32 more descriptors than the probe counted, since allocating the buffer can
        // itself add entries to the map.
        EXPECT_EQ(map->buff_size, regions.size() * 48 + 32 * 48);
        // The key of the read itself: the pool allocation came before it.
        EXPECT_EQ(map->map_key, env.memory.map_key());
        // The descriptors hold 64-bit fields, so the header in front of them has to keep them on
        // an 8-byte boundary; its 24 bytes do.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(quarn::boot_memory_map_descriptors(map)) % 8, 0u);
        for (uint32_t i = 0; i < regions.size(); ++i) {
            EXPECT_EQ(descriptor(map, i).PhysicalStart, regions[i].start);
            EXPECT_EQ(descriptor(map, i).NumberOfPages, regions[i].pages);
        }
        const auto* block = env.fw.find_pool_block(map);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->size, 24 + map->buff_size);
        // Loader data becomes free memory for the kernel once boot services have ended. A
        // published record has to outlast that, so it goes into ACPI reclaim memory, which an
        // operating system keeps until it chooses to reclaim it.
        EXPECT_EQ(block->type, install ? EfiACPIReclaimMemory : EfiLoaderData);
        EXPECT_EQ(env.table(boot_memory_map_guid), install ? map : nullptr);
        EXPECT_EQ(env.fw.console_text(), "");
    }
}

// GetMemoryMap is called twice: a size probe, whose proper answer is EFI_BUFFER_TOO_SMALL, and
// then the read. Any other answer to the probe, success included, becomes EFI_LOAD_ERROR, while
// later failures keep their own status.
TEST(EfiMemory, FetchFailuresLeaveNothingBehind) {
    const struct {
        const char* name;
        service failing;
        // Which call of that service fails, counted from 1; it tells the probe from the read.
        unsigned nth;
        EFI_STATUS injected;
        EFI_STATUS expected;
    } cases[] = {
        {"probe answers success", service::GetMemoryMap, 1, EFI_SUCCESS, EFI_LOAD_ERROR},
        {"probe answers an error", service::GetMemoryMap, 1, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
        {"pool refused", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"installation refused", service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES},
        {"second read fails", service::GetMemoryMap, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        for (bool install : {false, true}) {
            // Without install the table is never installed, so this failure could not occur.
            if (c.failing == service::InstallConfigurationTable && !install) continue;
            stub_environment env;
            env.fw.fail_call(c.failing, c.nth, c.injected);
            // A value that cannot be a real record, to show that the caller's pointer is left
            // alone on failure.
            boot_memory_map* map = reinterpret_cast<boot_memory_map*>(0x1234);
            EXPECT_EQ(quarn::fetch_memory_map(&map, install), c.expected) << c.name;
            EXPECT_EQ(map, reinterpret_cast<boot_memory_map*>(0x1234)) << c.name;
            EXPECT_TRUE(env.fw.live_pool().empty()) << c.name;
            // Matters most when the second read fails with install set: a table left behind would
            // point at a pool block that has been freed.
            EXPECT_FALSE(env.has_table(boot_memory_map_guid)) << c.name;
        }
    }
}

// Descriptors added between the size probe and the read: up to 32 fit, at
// the size the probe reported, or at least a whole descriptor's when it
// reported none (1280 bytes: 26 of 48).
TEST(EfiMemory, MapGrownBeyondTheSlackFailsWithoutRetry) {
    const struct {
        bool probe_describes;
        int added;
        // The bytes of growth that fit. With 48-byte slack entries 32 descriptors fill it exactly
        // and a 33rd does not fit. With 32 * 40 = 1280 bytes, 26 descriptors take 1248, but 27
        // would take 1296.
        uint32_t slack;
    } cases[] = {
        {true, 32, 32 * 48},
        {true, 33, 32 * 48},
        {false, 1, 32 * 40},
        {false, 26, 32 * 40},
        {false, 27, 32 * 40},
    };
    for (const auto& c : cases) {
        stub_environment env;
        env.memory.describe_size_probes(c.probe_describes);
        size_t before = env.memory.regions().size();
        // The first call is the probe. Adding the regions just before the second makes the map
        // grow after the buffer has been sized, which is the moment this test is about.
        env.memory.before_each_read([&](unsigned call) {
            if (call != 2) return;
            for (int i = 0; i < c.added; ++i) {
                env.memory.add_region({EfiBootServicesData, 0x60000000u + i * 0x1000u, 1});
            }
        });
        boot_memory_map* map = nullptr;
        EFI_STATUS status = quarn::fetch_memory_map(&map, true);
        // One probe and one read whatever the outcome: a map that has outgrown its buffer is not
        // fetched again.
        EXPECT_EQ(env.fw.calls(service::GetMemoryMap), 2u);
        if (c.added * 48u <= c.slack) {
            EXPECT_EQ(status, EFI_SUCCESS) << c.probe_describes << " " << c.added;
            // The map pointer is still null after a failure and must not be followed.
            if (status != EFI_SUCCESS) continue;
            EXPECT_EQ(map->buff_size, before * 48 + c.slack);
            EXPECT_EQ(map->map_size, (before + c.added) * 48);
            // Also holds where the probe reported no descriptor size, so the value in the record
            // has to come from the read.
            EXPECT_EQ(map->desc_size, 48u);
            EXPECT_EQ(map->desc_ver, 1u);
            continue;
        }
        EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL) << c.probe_describes << " " << c.added;
        EXPECT_TRUE(env.fw.live_pool().empty());
        EXPECT_FALSE(env.has_table(boot_memory_map_guid));
    }
}

// A probe whose size leaves no room for the record below 4 GiB is refused
// before any pool is asked for: the sum would wrap on the 32-bit image.
TEST(EfiMemory, ProbeTooLargeForTheAddressSpaceIsRefused) {
    // The first value is the smallest that must be refused: with the 24-byte header and the slack
    // of 32 * 48 bytes it comes to exactly 4 GiB, which is 0 in 32 bits. The second is the largest
    // that a 32-bit probe can report.
    for (UINTN probe : {UINTN{0xffffffffu - 24 - 32 * 48 + 1}, UINTN{0xffffffffu}}) {
        stub_environment env;
        env.memory.report_map_size(probe);
        // Armed so that an attempt to allocate fails at once, and with a status different from the
        // one expected.
        env.fw.fail_call(service::AllocatePool, 1, EFI_ABORTED);
        boot_memory_map* map = nullptr;
        EXPECT_EQ(quarn::fetch_memory_map(&map, true), EFI_OUT_OF_RESOURCES) << probe;
        EXPECT_EQ(env.fw.calls(service::AllocatePool), 0u) << probe;
        EXPECT_FALSE(env.has_table(boot_memory_map_guid));
    }
}

// A read that succeeds but reports more bytes than the room it was given
// has written only that room: the record says so, and the allocator's walk
// stays inside it.
TEST(EfiMemory, MapReportedLongerThanItsRoomIsReadOnlyThatFar) {
    stub_environment env;
    const UINTN room = env.memory.regions().size() * 48 + 32 * 48;
    // Each fetch is a probe followed by a read, so even calls are reads. Only these overstate the
    // size; before each probe the true size is restored, or the buffer would be sized from the
    // false one. The parity also covers the second fetch, made by allocate_pages_above below.
    env.memory.before_each_read([&](unsigned call) {
        if (call % 2 == 0) env.memory.report_map_size(room + 4096);
        if (call % 2 == 1) env.memory.report_map_size(std::nullopt);
    });
    boot_memory_map* map = nullptr;
    ASSERT_EQ(quarn::fetch_memory_map(&map, false), EFI_SUCCESS);
    EXPECT_EQ(map->buff_size, room);
    EXPECT_EQ(map->map_size, room);

    uint32_t out = 0;
    // The allocator fetches a map of its own, which is overstated in the same way, and still has
    // to find a page.
    EXPECT_EQ(quarn::allocate_pages_above(0x1000, 4096, &out, 0), EFI_SUCCESS);
    EXPECT_NE(out, 0u);
}

// The limit plus one is rounded down to a page boundary and one is taken off again: 0x20000000
// gives 0x1fffffff, and 0x1fffefff stays as it is. At 0xffffffff that plus one must not wrap to 0.
TEST(EfiMemory, AllocatePagesBelowRoundsTheLimitAndTheSize) {
    const struct {
        uint32_t size;
        uint32_t max;
        // The size in pages, rounded up. For 0xfffff001, adding 4095 in 32 bits would give 0, but
        // 0x100000 pages have to be requested.
        uint64_t pages;
        uint64_t highest;
    } cases[] = {
        {0x200000, 0xffffffff, 512, 0xffffffff},
        {1, 0x20000000, 1, 0x1fffffff},
        {4097, 0x1fffffff, 2, 0x1fffffff},
        {4096, 0x1fffefff, 1, 0x1fffefff},
        {0xfffff001, 0xffffffff, 0x100000, 0xffffffff},
    };
    for (const auto& c : cases) {
        stub_environment env;
        // Every request is refused, so the rows check only what is asked for and no row needs real
        // memory, not even the one of nearly 4 GiB.
        env.fw.fail_every_call(service::AllocatePages, EFI_OUT_OF_RESOURCES);
        uint32_t out = 0xdeadbeef;
        EXPECT_EQ(quarn::allocate_pages_below(c.size, &out, c.max), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(out, 0xdeadbeefu);
        // A single request: the function does not try again after a refusal.
        ASSERT_EQ(env.memory.page_requests().size(), 1u);
        EXPECT_EQ(env.memory.page_requests()[0],
                  (page_request{AllocateMaxAddress, EfiLoaderData, c.pages, c.highest}))
            << std::hex << c.size << " " << c.max;
    }

    // The success path: the address handed out is that of the allocation, and 0x3000 bytes are 3
    // pages.
    stub_environment env;
    uint32_t out = 0;
    ASSERT_EQ(quarn::allocate_pages_below(0x3000, &out, 0xffffffff), EFI_SUCCESS);
    ASSERT_EQ(env.fw.live_pages().size(), 1u);
    EXPECT_EQ(env.fw.live_pages()[0].address, out);
    EXPECT_EQ(env.fw.live_pages()[0].pages, 3u);
    EXPECT_EQ(env.fw.live_pages()[0].type, EfiLoaderData);
}

TEST(EfiMemory, FreePagesRangeCountsPagesAndIgnoresRefusal) {
    stub_environment env;
    // A size of 0 must not reach FreePages at all. reserve_kernel_region relies on this kind of
    // quiet empty range when nothing lies below its reservation.
    quarn::free_pages_range(0, 0x40000000);
    EXPECT_EQ(env.fw.calls(service::FreePages), 0u);

    env.fw.fail_every_call(service::FreePages, EFI_NOT_FOUND);
    quarn::free_pages_range(1, 0x40001000);
    quarn::free_pages_range(0x2001, 0x40002000);
    // Refused calls are listed too, so this shows that both frees were attempted. 0x2001 bytes
    // count as 3 pages.
    EXPECT_EQ(env.memory.frees(), (std::vector<page_range>{{0x40001000, 1}, {0x40002000, 3}}));
}

// Each case: a map, a request, and where the first fit lands (0 for none).
TEST(EfiMemory, AllocatePagesAboveTakesTheFirstFit) {
    const uint64_t mib = 0x100000;
    const struct {
        const char* name;
        std::vector<memory_region> map;
        uint32_t size;
        uint32_t alignment;
        // The lowest start accepted. It need not be aligned: 0x80ff0001 leads to 0x80ff1000. In
        // the row with 0x80fff000, two pages would end at 0x81001000, past the descriptor's end at
        // 0x81000000.
        uint32_t min;
        uint64_t expected;
    } cases[] = {
        {"map order, not the lowest address",
         {{EfiConventionalMemory, 0x90000000, 0x1000}, {EfiConventionalMemory, 0x80000000, 0x1000}},
         0x1000000, 4096, 0, 0x90000000},
        {"other types are passed over",
         {{EfiBootServicesData, 0x80000000, 0x1000}, {EfiLoaderData, 0x81000000, 0x1000},
          {EfiConventionalMemory, 0x82000000, 0x1000}},
         0x1000000, 4096, 0, 0x82000000},
        {"hot-pluggable memory is passed over",
         {{EfiConventionalMemory, 0x80000000, 0x1000, EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE},
          {EfiConventionalMemory, 0x88000000, 0x1000}},
         0x1000000, 4096, 0, 0x88000000},
        {"too few pages",
         {{EfiConventionalMemory, 0x80000000, 0xfff}, {EfiConventionalMemory, 0x88000000, 0x1000}},
         0x1000000, 4096, 0, 0x88000000},
        {"exactly the size, aligned, at min",
         {{EfiConventionalMemory, 0x80200000, 0x200}}, 2 * mib, 2 * mib, 0x80200000, 0x80200000},
        {"alignment pushes the end past the last page",
         {{EfiConventionalMemory, 0x80001000, 0x200}, {EfiConventionalMemory, 0x80400000, 0x200}},
         2 * mib, 2 * mib, 0, 0x80400000},
        {"aligned start inside the descriptor",
         {{EfiConventionalMemory, 0x80001000, 0x400}}, 2 * mib, 2 * mib, 0, 0x80200000},
        {"min raises the start",
         {{EfiConventionalMemory, 0x80000000, 0x1000}}, 0x1000, 4096, 0x80ff0001, 0x80ff1000},
        {"min beyond the descriptor's room",
         {{EfiConventionalMemory, 0x80000000, 0x1000}}, 0x2000, 4096, 0x80fff000, 0},
        {"size rounded up to whole pages",
         {{EfiConventionalMemory, 0x80000000, 2}, {EfiConventionalMemory, 0x81000000, 3}},
         0x2001, 4096, 0, 0x81000000},
        {"an alignment below a page counts as a page",
         {{EfiConventionalMemory, 0x80000800, 3}}, 0x1000, 16, 0x80000800, 0x80001000},
        {"wholly above 4 GiB is skipped",
         {{EfiConventionalMemory, gib4, 0x10000}, {EfiConventionalMemory, gib4 + 0x40000000, 0x10000},
          {EfiConventionalMemory, 0x80000000, 0x1000}},
         0x1000000, 4096, 0, 0x80000000},
        {"crossing 4 GiB is clipped: room below",
         {{EfiConventionalMemory, 0xfe000000, 0x10000}}, 0x1000000, 4096, 0, 0xfe000000},
        {"crossing 4 GiB is clipped: the fit ends at 4 GiB",
         {{EfiConventionalMemory, 0xfe000000, 0x10000}}, 0x1000000, 4096, 0xff000000, 0xff000000},
        {"crossing 4 GiB is clipped: no room below",
         {{EfiConventionalMemory, 0xff800000, 0x10000}}, 0x1000000, 4096, 0, 0},
        {"nothing fits", {{EfiConventionalMemory, 0x80000000, 0x10}}, 0x1000000, 4096, 0, 0},
    };
    for (const auto& c : cases) {
        stub_environment env;
        env.memory.set_regions(c.map);
        uint32_t out = 0xdeadbeef;
        EFI_STATUS status = quarn::allocate_pages_above(c.size, c.alignment, &out, c.min);
        if (c.expected == 0) {
            EXPECT_EQ(status, EFI_NOT_FOUND) << c.name;
            EXPECT_EQ(out, 0xdeadbeefu) << c.name;
            EXPECT_TRUE(env.memory.live_ranges().empty()) << c.name;
        } else {
            EXPECT_EQ(status, EFI_SUCCESS) << c.name;
            EXPECT_EQ(out, c.expected) << c.name;
            // Widened to 64 bits before rounding, so that the sum cannot wrap; 0x2001 bytes give 3
            // pages.
            uint64_t pages = (uint64_t{c.size} + 4095) / 4096;
            EXPECT_EQ(env.memory.live_ranges(), (std::vector<page_range>{{c.expected, pages}})) << c.name;
            // The last request is the one that succeeded.
            EXPECT_EQ(env.memory.page_requests().back().memory_type, EfiLoaderData) << c.name;
        }
        // The map fetched for the search is released whether or not a fit was found.
        EXPECT_TRUE(env.fw.live_pool().empty()) << c.name;
    }
}

// A range that the map shows as free can still be refused by the firmware. The search then moves
// on to the next descriptor instead of giving up.
TEST(EfiMemory, AllocatePagesAboveTriesTheNextFitWhenRefused) {
    const std::vector<memory_region> map = {{EfiConventionalMemory, 0x80000000, 0x1000},
                                            {EfiConventionalMemory, 0x90000000, 0x1000}};
    uint32_t out = 0;
    {
        stub_environment env;
        env.memory.set_regions(map);
        env.fw.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
        ASSERT_EQ(quarn::allocate_pages_above(0x1000000, 4096, &out, 0), EFI_SUCCESS);
        EXPECT_EQ(out, 0x90000000u);
        ASSERT_EQ(env.memory.page_requests().size(), 2u);
        // The fit is requested by exact address, so the firmware cannot place the pages anywhere
        // else.
        EXPECT_EQ(env.memory.page_requests()[0],
                  (page_request{AllocateAddress, EfiLoaderData, 0x1000, 0x80000000}));
    }
    stub_environment refused;
    refused.memory.set_regions(map);
    refused.fw.fail_every_call(service::AllocatePages, EFI_NOT_FOUND);
    out = 0xdeadbeef;
    EXPECT_EQ(quarn::allocate_pages_above(0x1000000, 4096, &out, 0), EFI_NOT_FOUND);
    EXPECT_EQ(out, 0xdeadbeefu);
    // One attempt for each descriptor, and EFI_NOT_FOUND once both are used up.
    EXPECT_EQ(refused.memory.page_requests().size(), 2u);
    EXPECT_TRUE(refused.fw.live_pool().empty());
}

// First a map that cannot be read, whose status is passed on, and then descriptor sizes that the
// walk over the map cannot work with.
TEST(EfiMemory, AllocatePagesAboveFailures) {
    uint32_t out = 0xdeadbeef;
    {
        stub_environment env;
        env.fw.fail_call(service::GetMemoryMap, 2, EFI_DEVICE_ERROR);
        EXPECT_EQ(quarn::allocate_pages_above(0x1000, 4096, &out, 0), EFI_DEVICE_ERROR);
        EXPECT_EQ(out, 0xdeadbeefu);
        EXPECT_TRUE(env.fw.live_pool().empty());
    }

    // A descriptor size of 0 halts rather than divide by it, and so does
    // one too short for a descriptor, as the stride or only as reported.
    for (bool stride : {false, true}) {
        // A descriptor is 40 bytes, so 39 is the largest size that is still too short.
        for (UINTN size : {0, 24, 39}) {
            // Zero is tried only as a reported size, not as the real distance between descriptors.
            if (stride && size == 0) continue;
            stub_environment env;
            if (stride) {
                env.memory.set_descriptor_size(size);
            } else {
                env.memory.report_descriptor_size(size);
            }
            // The fake firmware turns a halt into an exception, which is what lets the test go on
            // after it. Getting past the call means that the stub did not halt.
            try {
                quarn::allocate_pages_above(0x1000, 4096, &out, 0);
                ADD_FAILURE() << "did not halt: " << size;
            } catch (const quarn::fake::halted& h) {
                EXPECT_STREQ(h.what(), "Attempting division by 0!");
            }
            // The halt has to come before any pages are asked for.
            EXPECT_TRUE(env.memory.page_requests().empty()) << size;
            EXPECT_TRUE(env.memory.live_ranges().empty()) << size;
        }
    }
}

}  // namespace
