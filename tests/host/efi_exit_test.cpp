// Exit of boot services and the hand-over: virtual addresses of the runtime
// regions, the retry after a stale map key, the memory-map properties
// written in place, SetVirtualAddressMap accepted or refused, and what the
// decompressor's entry receives.
#include <gtest/gtest.h>

#include <cstring>

#include "efi_stub/exit_boot.h"
#include "efi_stub/globals.h"
#include "tests/host/efi_boot_fixture.h"

namespace {

using namespace quarn::test;
using quarn::boot_memory_map;
using quarn::fake::EFI_MEMORY_RUNTIME;
using quarn::fake::handed_over;
using quarn::fake::memory_region;
using quarn::fake::service;

constexpr uint32_t stride = 48;  // as the fake memory map reports by default
constexpr uint64_t untouched_va = 0x1234567800000000;

struct region {
    uint64_t start, pages;
    bool runtime;
};

// Descriptors laid out at a stride (as much of each as it holds),
// VirtualStart preset, then trailing bytes that are not a descriptor.
std::vector<uint8_t> descriptors(const std::vector<region>& regions, uint32_t desc_size = stride,
                                 uint32_t trailing = 0) {
    std::vector<uint8_t> bytes(regions.size() * desc_size + trailing, 0xee);
    for (size_t i = 0; i < regions.size(); ++i) {
        // Field by field, so that the padding after Type is the same in every copy.
        EFI_MEMORY_DESCRIPTOR d;
        std::memset(&d, 0, sizeof(d));
        d.Type = regions[i].runtime ? uint32_t{EfiRuntimeServicesData} : uint32_t{EfiConventionalMemory};
        d.PhysicalStart = regions[i].start;
        d.VirtualStart = untouched_va;
        d.NumberOfPages = regions[i].pages;
        d.Attribute = regions[i].runtime ? EFI_MEMORY_RUNTIME | 8 : 8;
        std::memcpy(bytes.data() + i * desc_size, &d, std::min<size_t>(sizeof(d), desc_size));
    }
    return bytes;
}

EFI_MEMORY_DESCRIPTOR descriptor_at(const uint8_t* bytes, size_t index) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, bytes + index * stride, sizeof(d));
    return d;
}

struct assigned {
    std::vector<uint8_t> map;
    std::vector<uint8_t> runtime_map;
    uint32_t count = 0;
    EFI_STATUS status = EFI_SUCCESS;
};

// Runs the assignment over regions with a runtime map of capacity bytes,
// followed by guard bytes that must stay as they are. The map is exactly as
// long as the size given, so that a read past it is caught.
assigned assign(const std::vector<region>& regions, uint32_t capacity, uint32_t desc_size = stride,
                uint32_t trailing = 0) {
    assigned a{descriptors(regions, desc_size, trailing), std::vector<uint8_t>(capacity + 64, 0xcc)};
    a.status = quarn::assign_runtime_virtual_addresses(a.map.data(), static_cast<uint32_t>(a.map.size()), desc_size,
                                                       a.runtime_map.data(), capacity, &a.count);
    for (size_t i = capacity; i < a.runtime_map.size(); ++i) EXPECT_EQ(a.runtime_map[i], 0xcc) << i;
    return a;
}

TEST(EfiExitBoot, RuntimeRegionsGetVirtualAddressesInMapOrder) {
    quarn::fake::stub_globals_snapshot globals;
    quarn::novamap_flag = 0;
    assigned a = assign({{0x8f000000, 512, true},
                         {0x40000000, 0x100, false},
                         {0x8fe01000, 1, true},
                         {0x90000000, 16, true}},
                        4 * stride);
    ASSERT_EQ(a.status, EFI_SUCCESS);
    ASSERT_EQ(a.count, 3u);
    EXPECT_EQ(descriptor_at(a.map.data(), 0).VirtualStart, 0x20000000u);
    EXPECT_EQ(descriptor_at(a.map.data(), 1).VirtualStart, untouched_va);
    EXPECT_EQ(descriptor_at(a.map.data(), 2).VirtualStart, 0x20201000u);
    EXPECT_EQ(descriptor_at(a.map.data(), 3).VirtualStart, 0x20210000u);
    // The runtime map holds whole copies of the three, in order.
    for (size_t copy = 0, from = 0; copy < 3; ++copy, ++from) {
        if (from == 1) ++from;
        EXPECT_EQ(0, std::memcmp(a.runtime_map.data() + copy * stride, a.map.data() + from * stride, stride))
            << copy;
    }
    EXPECT_EQ(a.runtime_map[3 * stride], 0xcc);
}

TEST(EfiExitBoot, TwoMegabyteAlignmentOnlyForAlignedRegionsOfAtLeastTwoMegabytes) {
    quarn::fake::stub_globals_snapshot globals;
    quarn::novamap_flag = 0;
    const struct {
        uint64_t start, pages, virtual_start;
    } cases[] = {
        {0x40000000, 256, 0x20010000},   // aligned, 1 MiB: 64 KiB alignment
        {0x40010000, 1024, 0x20010000},  // 4 MiB, not aligned: 64 KiB alignment
        {0x40200000, 512, 0x20200000},   // aligned, 2 MiB
        {0x40203000, 1, 0x20013000},     // keeps its offset in its 64 KiB block
    };
    for (const auto& c : cases) {
        // A first page moves the next virtual address off 0x20000000.
        assigned a = assign({{0x1000, 1, true}, {c.start, c.pages, true}}, 2 * stride);
        EXPECT_EQ(descriptor_at(a.map.data(), 0).VirtualStart, 0x20001000u);
        EXPECT_EQ(descriptor_at(a.map.data(), 1).VirtualStart, c.virtual_start) << std::hex << c.start;
    }
}

TEST(EfiExitBoot, NovamapKeepsPhysicalAddressesAndCopiesNothing) {
    quarn::fake::stub_globals_snapshot globals;
    quarn::novamap_flag = 1;
    assigned a = assign({{0x8f000000, 512, true}, {0x40000000, 16, false}, {0x90000000, 16, true}}, 0);
    EXPECT_EQ(a.status, EFI_SUCCESS);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(descriptor_at(a.map.data(), 0).VirtualStart, 0x8f000000u);
    EXPECT_EQ(descriptor_at(a.map.data(), 1).VirtualStart, untouched_va);
    EXPECT_EQ(descriptor_at(a.map.data(), 2).VirtualStart, 0x90000000u);
}

TEST(EfiExitBoot, RuntimeMapTooSmallFailsWithoutWritingPastIt) {
    quarn::fake::stub_globals_snapshot globals;
    quarn::novamap_flag = 0;
    for (uint32_t capacity : {0u, 2 * stride, 3 * stride - 1}) {
        assigned a = assign({{0x8f000000, 16, true}, {0x8f100000, 16, true}, {0x8f200000, 16, true}}, capacity);
        EXPECT_EQ(a.status, EFI_LOAD_ERROR) << capacity;
    }
    // A stride of 0 would never leave the first descriptor.
    auto map = descriptors({{0x8f000000, 16, true}});
    uint32_t count = 7;
    EXPECT_EQ(quarn::assign_runtime_virtual_addresses(map.data(), static_cast<uint32_t>(map.size()), 0, nullptr, 0,
                                                      &count),
              EFI_LOAD_ERROR);
    EXPECT_EQ(count, 0u);
}

// A stride shorter than a descriptor is refused with nothing written; of a
// map that ends in part of a descriptor only the whole ones are walked.
TEST(EfiExitBoot, OnlyWholeDescriptorsAreWalked) {
    quarn::fake::stub_globals_snapshot globals;
    quarn::novamap_flag = 0;
    const struct {
        uint32_t desc_size;
        uint32_t trailing;
        EFI_STATUS status;
    } cases[] = {
        {24, 0, EFI_LOAD_ERROR},
        {39, 0, EFI_LOAD_ERROR},
        {40, 0, EFI_SUCCESS},
        {48, 8, EFI_SUCCESS},
        {48, 47, EFI_SUCCESS},
    };
    const std::vector<region> regions = {{0x8f000000, 16, true}, {0x90000000, 16, true}};
    for (const auto& c : cases) {
        auto before = descriptors(regions, c.desc_size, c.trailing);
        assigned a = assign(regions, 3 * c.desc_size, c.desc_size, c.trailing);
        EXPECT_EQ(a.status, c.status) << c.desc_size << " " << c.trailing;
        uint32_t whole = c.status == EFI_SUCCESS ? 2 * c.desc_size : 0;
        EXPECT_EQ(a.count, whole / c.desc_size) << c.desc_size << " " << c.trailing;
        // Nothing past the whole descriptors is read as one or written.
        EXPECT_TRUE(std::equal(a.map.begin() + whole, a.map.end(), before.begin() + whole))
            << c.desc_size << " " << c.trailing;
        EXPECT_EQ(0, std::memcmp(a.runtime_map.data(), a.map.data(), whole));
        EXPECT_EQ(a.runtime_map[whole], 0xcc);
    }
}

// The memory map of the hand-over tests: the three runtime regions of the
// worked example among the machine's other memory.
std::vector<memory_region> map_with_runtime_regions() {
    auto regions = virt_memory_map();
    regions.erase(regions.begin() + 4);  // its own runtime region
    regions.push_back({EfiRuntimeServicesCode, 0x8f000000, 512, 8 | EFI_MEMORY_RUNTIME});
    regions.push_back({EfiRuntimeServicesData, 0x8fe01000, 1, 8 | EFI_MEMORY_RUNTIME});
    regions.push_back({EfiReservedMemoryType, 0x8ff00000, 16, 8});
    regions.push_back({EfiRuntimeServicesData, 0x90000000, 16, 8 | EFI_MEMORY_RUNTIME});
    return regions;
}

// The console of a boot whose exit of boot services failed.
std::string exit_failed_console() {
    return console_lines({"Generating empty DTB\n", "Exiting boot services...\n", "ERROR: Exit boot services failed.\n",
                          "ERROR: Failed to update FDT and exit boot services\n"});
}

std::vector<uint64_t> virtual_starts(const boot_memory_map* map) {
    std::vector<uint64_t> starts;
    const uint8_t* bytes = quarn::boot_memory_map_descriptors(const_cast<boot_memory_map*>(map));
    for (uint32_t i = 0; i < map->map_size / map->desc_size; ++i) starts.push_back(descriptor_at(bytes, i).VirtualStart);
    return starts;
}

// The memory-map properties of /chosen against the published final map.
void expect_mmap_properties(const void* dtb, const boot_memory_map* map) {
    auto descriptors_address = reinterpret_cast<uintptr_t>(map) + sizeof(boot_memory_map);
    EXPECT_EQ(property(dtb, "/chosen", "quarn,uefi-mmap-start"), be64(descriptors_address));
    EXPECT_EQ(property(dtb, "/chosen", "quarn,uefi-mmap-size"), be32(map->map_size));
    EXPECT_EQ(property(dtb, "/chosen", "quarn,uefi-mmap-desc-size"), be32(map->desc_size));
    EXPECT_EQ(property(dtb, "/chosen", "quarn,uefi-mmap-desc-ver"), be32(map->desc_ver));
}

TEST(EfiExitBoot, HandOverWithTheVirtualMapInstalled) {
    boot_world w;
    w.memory.set_regions(map_with_runtime_regions());
    w.memory.set_descriptor_version(7);
    auto result = w.boot("console=ttyAMA0");
    ASSERT_TRUE(std::holds_alternative<handed_over>(result));
    const auto& h = std::get<handed_over>(result);

    EXPECT_EQ(h.image_addr, test_image_addr);
    EXPECT_EQ(h.dtb_size, fdt_totalsize(at(h.dtb_addr)));
    EXPECT_TRUE(h.offset_table_held_link_addresses);
    EXPECT_TRUE(w.exit.exited());
    EXPECT_TRUE(w.exit.boot_services_used_after_exit().empty());
    EXPECT_EQ(w.exit.console_writes_after_exit(), 0u);

    const boot_memory_map* map = w.final_map();
    ASSERT_NE(map, nullptr);
    expect_mmap_properties(at(h.dtb_addr), map);
    auto starts = virtual_starts(map);
    ASSERT_EQ(starts.size(), 9u);
    EXPECT_EQ((std::vector<uint64_t>(starts.begin() + 5, starts.end())),
              (std::vector<uint64_t>{0x20000000, 0x20201000, 0, 0x20210000}));

    ASSERT_EQ(w.exit.virtual_map_calls().size(), 1u);
    const auto& call = w.exit.virtual_map_calls()[0];
    EXPECT_EQ(call.map_size, 3 * stride);
    EXPECT_EQ(call.descriptor_size, stride);
    EXPECT_EQ(call.descriptor_version, 7u);
    EXPECT_EQ(descriptor_at(call.descriptors.data(), 2).PhysicalStart, 0x90000000u);
    EXPECT_EQ(descriptor_at(call.descriptors.data(), 2).VirtualStart, 0x20210000u);

    // The CPU state after the exit completes the record.
    EXPECT_EQ(w.cpu_record->cpsr_after_exit, quarn::fake::cpu_registers.cpsr);
    EXPECT_EQ(w.cpu_record->sctlr_after_exit, quarn::fake::cpu_registers.sctlr);
}

TEST(EfiExitBoot, RefusedVirtualMapLeavesAllOnesAndTheBootGoesOn) {
    boot_world w;
    w.memory.set_regions(map_with_runtime_regions());
    w.fw.fail_call(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
    auto result = w.boot("");
    ASSERT_TRUE(std::holds_alternative<handed_over>(result));
    auto starts = virtual_starts(w.final_map());
    EXPECT_EQ((std::vector<uint64_t>(starts.begin() + 5, starts.end())),
              (std::vector<uint64_t>{~0ull, ~0ull, 0, ~0ull}));
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(w.exit.console_writes_after_exit(), 0u);
}

// Firmware that tells less about its map than the stub would like: a size
// probe that reports no descriptor size or version (and a map that grows
// by a descriptor before the read, as allocating the record can make it),
// a map that ends in part of a descriptor (the rest of the record is fresh
// pool, whose fill would read as a runtime region), a stride shorter than
// a descriptor.
TEST(EfiExitBoot, SparseOrBrokenMapDescriptions) {
    const struct {
        const char* what;
        bool probe_describes;
        bool grows;
        UINTN desc_size;
        UINTN trailing;
        bool virtual_map_refused;
        bool boots;
    } cases[] = {
        {"probe without descriptor size", false, false, stride, 0, false, true},
        {"probe without descriptor size, map grows", false, true, stride, 0, false, true},
        {"map ends in part of a descriptor", true, false, stride, 8, false, true},
        {"map ends in part of a descriptor, virtual map refused", true, false, stride, 8, true, true},
        {"stride of 24", true, false, 24, 0, false, false},
    };
    for (const auto& c : cases) {
        boot_world w;
        w.memory.set_regions(map_with_runtime_regions());
        w.memory.set_descriptor_version(7);
        w.memory.describe_size_probes(c.probe_describes);
        w.memory.set_descriptor_size(c.desc_size);
        w.memory.set_trailing_bytes(c.trailing);
        if (c.virtual_map_refused) w.fw.fail_call(service::SetVirtualAddressMap, 1, EFI_UNSUPPORTED);
        // Reads: the runtime map's size probe, then the exit's probe and read.
        w.memory.before_each_read([&](unsigned call) {
            if (c.grows && call == 3) w.memory.add_region({EfiBootServicesData, 0x4c000000, 16});
        });
        auto result = w.boot("");
        if (!c.boots) {
            EXPECT_TRUE(std::holds_alternative<EFI_STATUS>(result) && std::get<EFI_STATUS>(result) == EFI_LOAD_ERROR)
                << c.what;
            EXPECT_TRUE(w.exit.exit_keys().empty()) << c.what;
            EXPECT_EQ(w.fw.console_text(), exit_failed_console()) << c.what;
            EXPECT_TRUE(w.fw.live_pool().empty()) << c.what;
            continue;
        }
        if (!std::holds_alternative<handed_over>(result)) {
            ADD_FAILURE() << c.what << ": no hand-over";
            continue;
        }
        const boot_memory_map* map = w.final_map();
        uint32_t whole = (c.grows ? 10 : 9) * stride;
        EXPECT_EQ(map->map_size, whole + c.trailing) << c.what;
        expect_mmap_properties(at(std::get<handed_over>(result).dtb_addr), map);

        // The three runtime copies, at the final map's stride and version.
        const auto& calls = w.exit.virtual_map_calls();
        EXPECT_EQ(calls.size(), 1u) << c.what;
        for (const auto& call : calls) {
            EXPECT_EQ(call.map_size, 3 * stride) << c.what;
            EXPECT_EQ(call.descriptor_size, stride) << c.what;
            EXPECT_EQ(call.descriptor_version, 7u) << c.what;
        }
        auto starts = virtual_starts(map);
        std::vector<uint64_t> runtime_starts = {0x20000000, 0x20201000, 0, 0x20210000};
        if (c.virtual_map_refused) runtime_starts = {~0ull, ~0ull, 0, ~0ull};
        EXPECT_EQ(std::vector<uint64_t>(starts.begin() + 5, starts.begin() + 9), runtime_starts) << c.what;

        // After the whole descriptors: the firmware's trailing bytes, then
        // the pool's fill, as they were.
        const uint8_t* bytes = quarn::boot_memory_map_descriptors(const_cast<boot_memory_map*>(map));
        uint32_t kept = whole;
        while (kept < map->buff_size && bytes[kept] == (kept < whole + c.trailing ? 0xee : 0xa5)) ++kept;
        EXPECT_EQ(kept, map->buff_size) << c.what << ": a byte after the whole descriptors changed";
    }
}

TEST(EfiExitBoot, NovamapNeitherAllocatesNorInstallsAVirtualMap) {
    boot_world w;
    w.memory.set_regions(map_with_runtime_regions());
    quarn::novamap_flag = 1;
    auto result = w.boot("");
    ASSERT_TRUE(std::holds_alternative<handed_over>(result));
    EXPECT_TRUE(w.exit.virtual_map_calls().empty());
    auto starts = virtual_starts(w.final_map());
    EXPECT_EQ((std::vector<uint64_t>(starts.begin() + 5, starts.end())),
              (std::vector<uint64_t>{0x8f000000, 0x8fe01000, 0, 0x90000000}));
    // The only pool block is the final map itself.
    ASSERT_EQ(w.fw.live_pool().size(), 1u);
    EXPECT_EQ(w.fw.live_pool()[0].address, w.final_map());
}

TEST(EfiExitBoot, StaleMapKeyOnceRereadsTheMapAndRewritesTheProperties) {
    boot_world w;
    w.memory.set_regions(map_with_runtime_regions());
    w.exit.change_map_before_exits(1);
    // The map grows by a descriptor between the first exit attempt and the retry.
    w.memory.before_each_read([&](unsigned call) {
        if (call == 4) w.memory.add_region({EfiBootServicesData, 0x4c000000, 16});
    });
    auto result = w.boot("");
    ASSERT_TRUE(std::holds_alternative<handed_over>(result));
    const auto& h = std::get<handed_over>(result);
    EXPECT_EQ(w.exit.exit_keys().size(), 2u);
    const boot_memory_map* map = w.final_map();
    EXPECT_EQ(map->map_size, 10 * stride);
    expect_mmap_properties(at(h.dtb_addr), map);
    // The count and the virtual base started again: three runtime copies.
    ASSERT_EQ(w.exit.virtual_map_calls().size(), 1u);
    EXPECT_EQ(w.exit.virtual_map_calls()[0].map_size, 3 * stride);
    EXPECT_EQ(descriptor_at(w.exit.virtual_map_calls()[0].descriptors.data(), 0).VirtualStart, 0x20000000u);
    EXPECT_EQ(w.fw.console_text(), console_lines({"Generating empty DTB\n", "Exiting boot services...\n"}));
}

TEST(EfiExitBoot, FailedExitFreesTheTreeAndKeepsTheFinalMapPublished) {
    const struct {
        const char* what;
        unsigned stale_keys;
        EFI_STATUS first_exit;     // injected on the first call, 0 for none
        bool grow_before_retry;    // past the record's slack
        size_t exit_calls;
    } cases[] = {
        {"stale key twice", 2, EFI_SUCCESS, false, 2},
        {"another error at once", 0, EFI_DEVICE_ERROR, false, 1},
        {"map outgrows the record", 1, EFI_SUCCESS, true, 1},
    };
    for (const auto& c : cases) {
        boot_world w;
        w.exit.change_map_before_exits(c.stale_keys);
        if (c.first_exit != EFI_SUCCESS) w.fw.fail_call(service::ExitBootServices, 1, c.first_exit);
        if (c.grow_before_retry) {
            w.memory.before_each_read([&](unsigned call) {
                if (call != 4) return;
                for (unsigned i = 0; i < quarn::memory_map_slack + 1; ++i) {
                    w.memory.add_region({EfiBootServicesData, 0x50000000 + i * 0x10000ull, 16});
                }
            });
        }
        auto result = w.boot("");
        ASSERT_TRUE(std::holds_alternative<EFI_STATUS>(result)) << c.what;
        EXPECT_EQ(std::get<EFI_STATUS>(result), EFI_LOAD_ERROR) << c.what;
        EXPECT_EQ(w.exit.exit_keys().size(), c.exit_calls) << c.what;
        EXPECT_EQ(w.fw.console_text(), exit_failed_console()) << c.what;
        EXPECT_TRUE(w.fw.live_pages().empty()) << c.what;
        ASSERT_NE(w.final_map(), nullptr) << c.what;
        ASSERT_EQ(w.fw.live_pool().size(), 1u) << c.what;
        EXPECT_EQ(w.fw.live_pool()[0].address, w.final_map()) << c.what;
        // Giving the table link addresses again is the entry's, on its way back.
        EXPECT_FALSE(quarn::fake::offset_table_holds_link_addresses()) << c.what;
    }
}

TEST(EfiExitBoot, MoreRuntimeRegionsThanTheRuntimeMapTakesRefuseTheExit) {
    boot_world w;
    // The runtime map was sized for the map as it stood at first; the final
    // map holds more runtime regions than that size has room for.
    w.memory.before_each_read([&](unsigned call) {
        if (call != 3) return;
        for (unsigned i = 0; i < 10; ++i) {
            w.memory.add_region({EfiRuntimeServicesData, 0x60000000 + i * 0x100000ull, 1, 8 | EFI_MEMORY_RUNTIME});
        }
    });
    auto result = w.boot("");
    ASSERT_TRUE(std::holds_alternative<EFI_STATUS>(result));
    EXPECT_EQ(std::get<EFI_STATUS>(result), EFI_LOAD_ERROR);
    EXPECT_TRUE(w.exit.exit_keys().empty());
    EXPECT_EQ(w.fw.console_text(), exit_failed_console());
    EXPECT_EQ(w.final_map(), nullptr);
    EXPECT_TRUE(w.fw.live_pool().empty());
    EXPECT_TRUE(w.fw.live_pages().empty());
}

EFI_STATUS refusing_callback(boot_memory_map*, quarn::exit_boot_context*) { return EFI_LOAD_ERROR; }

TEST(EfiExitBoot, CallbackFailureBeforeTheExitRemovesAndFreesTheMap) {
    boot_world w;
    quarn::exit_boot_context context{};
    EXPECT_EQ(quarn::exit_boot_services_with_retry(w.fw.image_handle(), &context, refusing_callback),
              EFI_LOAD_ERROR);
    EXPECT_EQ(w.final_map(), nullptr);
    EXPECT_TRUE(w.fw.live_pool().empty());
    EXPECT_TRUE(w.exit.exit_keys().empty());
}

TEST(EfiExitBoot, CallbackNeedsEveryPlaceholderAtItsWidth) {
    const struct {
        const char* what;
        bool with_chosen;
        const char* narrow;  // a placeholder written at 4 bytes instead of 8, or 8 instead of 4
    } cases[] = {
        {"all four", true, nullptr},
        {"no /chosen", false, nullptr},
        {"start of 4 bytes", true, "quarn,uefi-mmap-start"},
        {"desc-ver of 8 bytes", true, "quarn,uefi-mmap-desc-ver"},
    };
    for (const auto& c : cases) {
        boot_world w;
        quarn::fake::stub_globals_snapshot globals;
        quarn::novamap_flag = 1;
        std::vector<uint8_t> tree(4096);
        fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size()));
        if (c.with_chosen) {
            int chosen = fdt_add_subnode(tree.data(), 0, "chosen");
            for (const char* name : {"quarn,uefi-mmap-start", "quarn,uefi-mmap-size", "quarn,uefi-mmap-desc-size",
                                     "quarn,uefi-mmap-desc-ver"}) {
                bool wide = std::strcmp(name, "quarn,uefi-mmap-start") == 0;
                if (c.narrow != nullptr && std::strcmp(name, c.narrow) == 0) wide = !wide;
                if (wide) {
                    fdt_setprop_u64(tree.data(), chosen, name, ~0ull);
                } else {
                    fdt_setprop_u32(tree.data(), chosen, name, ~0u);
                }
            }
        }
        void* dtb = w.fw.low_copy(tree.data(), tree.size());
        auto* map = static_cast<boot_memory_map*>(w.fw.low_alloc(sizeof(boot_memory_map) + stride));
        *map = {stride, stride, 1, 5, stride, 0};
        auto bytes = descriptors({{0x90000000, 1, true}});
        std::memcpy(quarn::boot_memory_map_descriptors(map), bytes.data(), bytes.size());
        quarn::exit_boot_context context{0, 0, 0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dtb)), 0};
        EFI_STATUS expected = c.with_chosen && c.narrow == nullptr ? EFI_SUCCESS : EFI_LOAD_ERROR;
        EXPECT_EQ(quarn::apply_final_memory_map(map, &context), expected) << c.what;
        EXPECT_EQ(context.final_map, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(map))) << c.what;
        if (expected == EFI_SUCCESS) expect_mmap_properties(dtb, map);
    }
}

}  // namespace
