// The fake firmware itself: the faults it injects, the memory it hands out
// and the misuse it reports must be right, or every stub test built on it
// proves nothing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "efi/guid.h"
#include "efi_stub/globals.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace {

using quarn::fake::fake_firmware;
using quarn::fake::service;

TEST(EfiFakeFirmware, FailsExactlyTheNthCall) {
    fake_firmware fw;
    EFI_BOOT_SERVICES* bs = fw.boot_services();
    // The ordinal counts calls of that one service, so 2 hits the request for blocks[1] and leaves
    // the ones before and after it alone.
    fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
    void* blocks[3] = {};
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[0]), EFI_SUCCESS);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[1]), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &blocks[2]), EFI_SUCCESS);
    // The failed call is counted too, which gives three calls but only two live blocks.
    EXPECT_EQ(fw.calls(service::AllocatePool), 3u);
    EXPECT_EQ(fw.live_pool().size(), 2u);
    bs->FreePool(blocks[0]);
    bs->FreePool(blocks[2]);
    EXPECT_TRUE(fw.live_pool().empty());
}

TEST(EfiFakeFirmware, EverythingItHandsOutIsBelow4GiB) {
    fake_firmware fw;
    // Constructing the fake is enough to point the global system table at it; no separate install
    // step is needed.
    EXPECT_EQ(quarn::uefi_system_table, fw.system_table());
    void* pool = nullptr;
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(fw.boot_services()->AllocatePool(EfiLoaderData, 1 << 20, &pool), EFI_SUCCESS);
    ASSERT_EQ(fw.boot_services()->AllocatePages(AllocateAnyPages, EfiLoaderData, 8192, &pages),
              EFI_SUCCESS);
    EXPECT_EQ(pages % 4096, 0u);
    // The last entry is the final byte of the 32 MiB run (8192 pages of 4096 bytes), so the whole
    // run is checked and not just its start.
    const void* addresses[] = {fw.system_table(), fw.boot_services(), fw.system_table()->ConOut,
                               fw.loaded_image(), pool, reinterpret_cast<void*>(pages + 8192 * 4096 - 1)};
    for (const void* a : addresses) EXPECT_LT(reinterpret_cast<uintptr_t>(a), uintptr_t{1} << 32);
    EXPECT_EQ(fw.boot_services()->FreePages(pages, 8192), EFI_SUCCESS);
    EXPECT_EQ(fw.boot_services()->FreePool(pool), EFI_SUCCESS);
}

TEST(EfiFakeFirmware, PoolContentsAndZeroingAtFree) {
    fake_firmware fw;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 16, reinterpret_cast<void**>(&a));
    fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 16, reinterpret_cast<void**>(&b));
    EXPECT_EQ(a[0], 0xa5);  // never handed out zeroed
    std::memset(a, 0, 16);
    // Byte 15 keeps its old fill, so a single byte left over must be enough to make the block
    // count as not zeroed.
    std::memset(b, 0, 15);
    fw.boot_services()->FreePool(a);
    fw.boot_services()->FreePool(b);
    // The record of a block outlives FreePool; the freed pointer serves only as the key to look it
    // up and is not read through.
    EXPECT_TRUE(fw.find_pool_block(a)->zeroed_at_free);
    EXPECT_FALSE(fw.find_pool_block(b)->zeroed_at_free);
    EXPECT_EQ(fw.find_pool_block(a)->type, EfiACPIReclaimMemory);
}

TEST(EfiFakeFirmware, ReportsMisuse) {
    fake_firmware fw;
    EFI_BOOT_SERVICES* bs = fw.boot_services();
    void* p = nullptr;
    bs->AllocatePool(EfiLoaderData, 4, &p);
    bs->FreePool(p);
    // The fake reports misuse as an ordinary test failure. The macro swallows it and passes only
    // if exactly one failure with this text was raised.
    EXPECT_NONFATAL_FAILURE(bs->FreePool(p), "already freed");
    int local = 0;
    EXPECT_NONFATAL_FAILURE(bs->FreePool(&local), "never handed out");
    EXPECT_NONFATAL_FAILURE(bs->Stall(10), "Stall is not modelled");
    // Ordinals run from the start of the fake, not from this line: the Stall above was the first
    // call, so 2 means the next one.
    fw.fail_call(service::Stall, 2, EFI_SUCCESS);
    EXPECT_EQ(bs->Stall(10), EFI_SUCCESS);  // an injected result is no misuse
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
TEST(EfiFakeFirmwareDeathTest, PoolOverrunAndUseAfterFreeAreCaught) {
    // In this style the child process starts the test binary afresh instead of just forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto touch = [](bool after_free) {
        fake_firmware fw;
        // The stores are never read back; volatile keeps the compiler from dropping them.
        volatile uint8_t* p = nullptr;
        // 13 is not a multiple of the sanitizer's 8-byte granule, so p[13] tests that the very
        // first byte past the end is caught.
        fw.boot_services()->AllocatePool(EfiLoaderData, 13, (void**)&p);
        if (after_free) {
            fw.boot_services()->FreePool((void*)p);
            p[0] = 1;
        } else {
            p[13] = 1;
        }
    };
    EXPECT_DEATH(touch(false), "AddressSanitizer");
    EXPECT_DEATH(touch(true), "AddressSanitizer");
}
#endif
#endif

TEST(EfiFakeFirmware, ProtocolsAndHandles) {
    fake_firmware fw;
    EFI_BOOT_SERVICES* bs = fw.boot_services();
    // A junk value that is not null, so that the null seen after the failed lookup must have been
    // written by LocateProtocol.
    void* iface = reinterpret_cast<void*>(1);
    EXPECT_EQ(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &iface), EFI_NOT_FOUND);
    EXPECT_EQ(iface, nullptr);

    EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &iface), EFI_SUCCESS);
    EXPECT_EQ(iface, fw.loaded_image());

    int first = 0, second = 0;
    EFI_HANDLE h1 = fw.create_handle();
    EFI_HANDLE h2 = fw.create_handle();
    fw.install_protocol(h1, EFI_TCG2_PROTOCOL_GUID, &first);
    fw.install_protocol(h2, EFI_TCG2_PROTOCOL_GUID, &second);
    // Two handles carry the protocol now; the interface of the earlier one is the answer.
    EXPECT_EQ(bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &iface), EFI_SUCCESS);
    EXPECT_EQ(iface, &first);

    UINTN size = 0;
    // A size of 0 asks for the space needed. The call stores it in size, which the second call
    // then passes on unchanged.
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EFI_HANDLE handles[2] = {};
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_TCG2_PROTOCOL_GUID, nullptr, &size, handles), EFI_SUCCESS);
    EXPECT_EQ(handles[0], h1);
    EXPECT_EQ(handles[1], h2);
}

TEST(EfiFakeFirmware, ConfigurationTables) {
    fake_firmware fw;
    EFI_SYSTEM_TABLE* st = fw.system_table();
    int a = 0, b = 0;
    const EFI_GUID g1 = {1, 2, 3, {4}};
    const EFI_GUID g2 = {5, 6, 7, {8}};
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&g1, &a), EFI_SUCCESS);
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&g2, &b), EFI_SUCCESS);
    // Installing a known GUID again replaces its pointer in place: the count stays 2 and entry 0
    // now leads to b.
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&g1, &b), EFI_SUCCESS);
    ASSERT_EQ(st->NumberOfTableEntries, 2u);
    EXPECT_EQ(st->ConfigurationTable[0].VendorTable, &b);
    // A null table removes the entry, and g2 moves down to index 0. Removing g1 once more finds
    // nothing.
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&g1, nullptr), EFI_SUCCESS);
    ASSERT_EQ(st->NumberOfTableEntries, 1u);
    EXPECT_TRUE(efi_guid_equal(st->ConfigurationTable[0].VendorGuid, g2));
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&g1, nullptr), EFI_NOT_FOUND);
}

}  // namespace
