// The kernel region: where kernel_base lands for an allocation start, what
// is given back around the reservation, the lines printed, and the refusals
// (no room, a kernel too long for the region).
#include <gtest/gtest.h>

#include "efi_stub/efi_entry.h"
#include "efi_stub/globals.h"
#include "tests/host/efi_entry_fixture.h"

namespace {

using quarn::fake::page_range;
using quarn::fake::service;
using quarn::test::stub_environment;

// The stub allocates 34 MiB and keeps 32 MiB of it. kernel_base is the lowest multiple of 2 MiB
// whose address plus 0x3000 is not below the allocation. From 0x80003000 that is still 0x80000000;
// from 0x80004000 it is 0x80200000, so the reservation starts at 0x80203000.
TEST(EfiKernelRegion, PlacementForTheAllocationStart) {
    const struct {
        uint64_t allocation;
        uint32_t reserve_addr;
        // The two freed parts add up to the spare 2 MiB in each row, for example 0x1ff000 +
        // 0x1000.
        uint32_t freed_below;
        uint32_t freed_above;
        // Null where kernel_base stays at 0x80000000; the message appears when the base had to
        // move up to the next 2 MiB boundary.
        const char* info;
    } cases[] = {
        {0x80001000, 0x80003000, 0x2000, 0x1fe000, nullptr},
        {0x80004000, 0x80203000, 0x1ff000, 0x1000,
         "EFI stub: Free memory starts at 0x80004000, setting kernel_base to 0x80200000\r\n"},
        {0x80000000, 0x80003000, 0x3000, 0x1fd000, nullptr},
        {0x80003000, 0x80003000, 0, 0x200000, nullptr},
        {0x801ff000, 0x80203000, 0x4000, 0x1fc000,
         "EFI stub: Free memory starts at 0x801ff000, setting kernel_base to 0x80200000\r\n"},
    };
    for (const auto& c : cases) {
        stub_environment env;
        // Room for exactly the 34 MiB, so that the allocation starts there.
        env.memory.set_regions({{EfiConventionalMemory, c.allocation, 0x2200}});
        uint32_t image_addr = 0;
        uint32_t reserve_addr = 0;
        uint32_t reserve_size = 0;
        ASSERT_EQ(quarn::reserve_kernel_region(&image_addr, &reserve_addr, &reserve_size), EFI_SUCCESS);
        EXPECT_EQ(reserve_addr, c.reserve_addr) << std::hex << c.allocation;
        // The reservation starts 0x3000 above kernel_base and the image 0x8000 above it, so
        // 0x80003000 goes with 0x80008000.
        EXPECT_EQ(image_addr, c.reserve_addr - 0x3000 + 0x8000);
        EXPECT_EQ(reserve_size, 0x2000000u);

        std::vector<page_range> frees;
        // An allocation that starts right at the reservation leaves nothing below it, and then no
        // free call may be made for an empty range.
        if (c.freed_below != 0) frees.push_back({c.allocation, c.freed_below / 4096});
        frees.push_back({c.reserve_addr + 0x2000000ull, c.freed_above / 4096});
        EXPECT_EQ(env.memory.frees(), frees) << std::hex << c.allocation;
        // After both ends are given back, exactly the 32 MiB, 0x2000 pages, remain allocated.
        EXPECT_EQ(env.memory.live_ranges(), (std::vector<page_range>{{c.reserve_addr, 0x2000}}));
        EXPECT_EQ(env.fw.console_text(), c.info ? c.info : "");
        EXPECT_TRUE(env.fw.live_pool().empty());
    }
}

// The base is not moved for this allocation start, so the debug line is the only output.
TEST(EfiKernelRegion, DebugLineAtDebugLevel) {
    stub_environment env;
    quarn::console_log_level = 10;
    env.memory.set_regions({{EfiConventionalMemory, 0x80001000, 0x2200}});
    uint32_t image_addr, reserve_addr, reserve_size;
    ASSERT_EQ(quarn::reserve_kernel_region(&image_addr, &reserve_addr, &reserve_size), EFI_SUCCESS);
    EXPECT_EQ(env.fw.console_text(),
              "EFI stub: DEBUG: image addr == 0x80008000, reserve_addr == 0x80003000\r\n");
}

// The longest kernel is 32 MiB less 0x5000, because the image starts 0x5000 into the reservation
// (0x8000 - 0x3000). The rows sit on that limit and one byte above it. For 4 GiB - 1, adding
// 0x5000 in 32 bits would wrap to 0x4fff and look small enough.
TEST(EfiKernelRegion, Refusals) {
    const struct {
        const char* name;
        uint32_t kernel_size;
        bool room;
        EFI_STATUS status;
        const char* line;
    } cases[] = {
        {"no 34 MiB range", 16u << 20, false, EFI_NOT_FOUND,
         "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"},
        {"kernel longer than 32 MiB - 0x5000", 33533953, true, EFI_LOAD_ERROR,
         "EFI stub: ERROR: Kernel image too large for the kernel region\r\n"},
        {"kernel of 4 GiB - 1", 0xffffffff, true, EFI_LOAD_ERROR,
         "EFI stub: ERROR: Kernel image too large for the kernel region\r\n"},
        {"kernel of exactly 32 MiB - 0x5000", 33533952, true, EFI_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        stub_environment env;
        quarn::fake::set_payload_size(c.kernel_size);
        // One page short of 34 MiB.
        if (!c.room) env.memory.set_regions({{EfiConventionalMemory, 0x80000000, 0x21ff}});
        // Recognisable values, so that a refusal that writes any of its outputs is caught below.
        uint32_t image_addr = 0xdeadbeef, reserve_addr = 0xdeadbeef, reserve_size = 0xdeadbeef;
        EXPECT_EQ(quarn::reserve_kernel_region(&image_addr, &reserve_addr, &reserve_size), c.status)
            << c.name;
        EXPECT_EQ(env.fw.console_text(), c.line) << c.name;
        EXPECT_TRUE(env.fw.live_pool().empty()) << c.name;
        if (c.status == EFI_SUCCESS) continue;
        EXPECT_EQ(image_addr, 0xdeadbeefu) << c.name;
        EXPECT_EQ(reserve_addr, 0xdeadbeefu) << c.name;
        EXPECT_EQ(reserve_size, 0xdeadbeefu) << c.name;
        EXPECT_TRUE(env.memory.live_ranges().empty()) << c.name;
        // A kernel that is too long is refused before memory is looked at, so the memory map is
        // not read at all.
        if (c.status == EFI_LOAD_ERROR) EXPECT_EQ(env.fw.calls(service::GetMemoryMap), 0u) << c.name;
    }
}

}  // namespace
