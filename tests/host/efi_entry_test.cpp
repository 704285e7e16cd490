// The UEFI entry and the boot sequence up to the device-tree step, which a
// test double stands in for here: the failure rows with their lines and
// statuses, what stays installed and what is released, the runtime-
// properties check, the memreserve table, and the global offset table,
// which must hold link addresses whenever the entry returns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "efi/rt_properties.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/globals.h"
#include "efi_stub/initrd.h"
#include "tests/fake_firmware/fake_load_file2.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "tests/fake_firmware/fake_variables.h"
#include "tests/host/efi_entry_fixture.h"
#include "tests/fake_firmware/fake_graphics.h"

namespace {

struct dtb_step_call {
    EFI_HANDLE image_handle;
    EFI_LOADED_IMAGE_PROTOCOL* image;
    uint32_t image_addr;
    std::string command_line;
    // Sampled during the call: the table must be shifted by the load offset here, yet be back at a
    // sum of 0 once the entry has returned.
    uint32_t offset_table_added;
    uint8_t novamap_flag;
};

// Empty means the boot never got as far as the device-tree step, which the failure rows rely on.
std::optional<dtb_step_call> dtb_step;
EFI_STATUS dtb_step_status = EFI_LOAD_ERROR;

}  // namespace

namespace quarn {
// Stands in for the device-tree step, which returns only on failure.
EFI_STATUS build_dtb_and_boot(EFI_HANDLE image_handle, EFI_LOADED_IMAGE_PROTOCOL* image,
                              uint32_t image_addr, const char* command_line) {
    dtb_step = dtb_step_call{image_handle, image,
                             image_addr,   command_line,
                             fake::offset_table.added, novamap_flag};
    return dtb_step_status;
}
}  // namespace quarn

namespace {

using quarn::fake::offset_table;
using quarn::fake::service;
using quarn::test::stub_environment;
using quarn::test::cpu_state_guid;
using quarn::test::memreserve_guid;

// The amount the entry adds to the offset table on its way in and takes off on its way out.
constexpr uint32_t load_offset = 0x00a00000;

// One boot attempt with its own firmware. The base is constructed first, so fw exists when the two
// providers below register with it; the recorded step is cleared so that nothing carries over from
// an earlier attempt.
struct entry_environment : stub_environment {
    // An initrd provider that offers nothing until a test says so, and no
    // variables: the middle steps find nothing.
    quarn::fake::fake_load_file2 initrd_provider{fw, quarn::QUARN_EFI_INITRD_MEDIA_GUID};
    quarn::fake::fake_variables variables{fw};

    entry_environment() {
        dtb_step.reset();
        dtb_step_status = EFI_LOAD_ERROR;
    }
    EFI_STATUS enter() { return uefi_image_entry(fw.image_handle(), fw.system_table()); }
};

// Holds after a return that got past the signature check. The sum alone would also be 0 if the
// table had never been shifted, so the two additions are checked as well: 0x00a00000, then
// 0xff600000, which wraps the 32-bit sum back to 0.
void expect_link_addresses() {
    EXPECT_EQ(offset_table.added, 0u);
    EXPECT_EQ(offset_table.adds, (std::vector<uint32_t>{load_offset, 0u - load_offset}));
}

TEST(EfiEntry, WrongSignatureReturnsAtOnce) {
    // Each of the eight signature bytes is damaged in turn, so a comparison that covered only part
    // of the 64-bit value would fail here.
    for (int byte = 0; byte < 8; ++byte) {
        entry_environment env;
        EFI_SYSTEM_TABLE* st = env.fw.system_table();
        reinterpret_cast<uint8_t*>(&st->Hdr.Signature)[byte] ^= 0x20;
        // Cleared so that the check after the call proves the entry itself stored the pointer,
        // which it does even when it refuses the table.
        quarn::uefi_system_table = nullptr;
        EXPECT_EQ(env.enter(), EFI_INVALID_PARAMETER);
        EXPECT_EQ(quarn::uefi_system_table, st);
        EXPECT_EQ(env.fw.console_text(), "");
        EXPECT_TRUE(env.fw.pool_history().empty());
        EXPECT_EQ(env.fw.calls(service::HandleProtocol), 0u);
        // No additions at all, rather than a matching pair: the signature is checked before the
        // table is shifted.
        EXPECT_TRUE(offset_table.adds.empty());
    }
}

TEST(EfiEntry, BootSequenceReachesTheDeviceTreeStep) {
    entry_environment env;
    env.fw.set_load_options(u"root=/dev/vda console=ttyAMA0");
    // Differs from the default, so the result shows that the step's own status is passed through.
    dtb_step_status = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(env.enter(), EFI_OUT_OF_RESOURCES);

    ASSERT_TRUE(dtb_step.has_value());
    EXPECT_EQ(dtb_step->image_handle, env.fw.image_handle());
    EXPECT_EQ(dtb_step->image, env.fw.loaded_image());
    // The first 34 MiB fit of the map starts at 0x40000000.
    EXPECT_EQ(dtb_step->image_addr, 0x40008000u);
    EXPECT_EQ(dtb_step->command_line, "root=/dev/vda console=ttyAMA0");
    // Only the first of the two additions has happened by now; the second belongs to the way back.
    EXPECT_EQ(dtb_step->offset_table_added, load_offset);
    EXPECT_EQ(env.fw.console_text(),
              "EFI stub: Booting Quarn Kernel...\r\n"
              "EFI stub: Entering in SVC mode with MMU enabled\r\n");

    // The tables stay for the kernel; the reservation and the command line
    // are given back.
    auto* memreserve = static_cast<uint8_t*>(env.table(memreserve_guid));
    ASSERT_NE(memreserve, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(memreserve, memreserve + 16), std::vector<uint8_t>(16, 0));
    const auto* block = env.fw.find_pool_block(memreserve);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 16u);
    EXPECT_EQ(block->type, EfiLoaderData);
    EXPECT_TRUE(env.has_table(cpu_state_guid));
    // Pool blocks that outlive the entry: the CPU-state record and the memreserve record. Anything
    // more would be a leak, such as the converted command line.
    EXPECT_EQ(env.fw.live_pool().size(), 2u);
    EXPECT_TRUE(env.memory.live_ranges().empty());
    EXPECT_EQ(env.memory.frees().back(), (quarn::fake::page_range{0x40003000, 8192}));
    expect_link_addresses();
}

// The rows follow the boot order, and the console text shows how far each one got: relocation
// fails after the banner but before the mode line, the CPU check after both. The load-options row
// injects EFI_DEVICE_ERROR yet expects EFI_OUT_OF_RESOURCES, since that step reports a status of
// its own.
TEST(EfiEntry, FailuresBeforeTheDeviceTreeStep) {
    const char* banner = "EFI stub: Booting Quarn Kernel...\r\n";
    const char* mode = "EFI stub: Entering in SVC mode with MMU enabled\r\n";
    const struct {
        const char* name;
        // Runs after the environment is built and before the entry. Some rows change fakes outside
        // the environment, such as the payload size and the CPU registers, so later rows depend on
        // a new environment starting from the defaults.
        std::function<void(entry_environment&)> arrange;
        EFI_STATUS status;
        std::string console;
    } cases[] = {
        {"loaded image",
         [](entry_environment& env) { env.fw.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED); },
         EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get loaded image protocol\r\n"},
        {"loaded image without an interface",
         [](entry_environment& env) { env.fw.drop_loaded_image_interface(); },
         EFI_UNSUPPORTED, "EFI stub: ERROR: Failed to get loaded image protocol\r\n"},
        {"load-options conversion",
         [](entry_environment& env) { env.fw.fail_call(service::AllocatePool, 1, EFI_DEVICE_ERROR); },
         EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: getting command line via LOADED_IMAGE_PROTOCOL\r\n"},
        {"option parsing",
         [](entry_environment& env) { env.fw.fail_call(service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to parse options\r\n"},
        {"kernel reservation",
         [](entry_environment& env) { env.memory.set_regions({{EfiBootServicesData, 0x40000000, 0x10000}}); },
         EFI_NOT_FOUND,
         std::string(banner) +
             "EFI stub: ERROR: Unable to allocate memory for uncompressed kernel.\r\n"
             "EFI stub: ERROR: Failed to relocate kernel\r\n"},
        {"kernel too large",
         [](entry_environment&) { quarn::fake::set_payload_size(40u << 20); }, EFI_LOAD_ERROR,
         std::string(banner) +
             "EFI stub: ERROR: Kernel image too large for the kernel region\r\n"
             "EFI stub: ERROR: Failed to relocate kernel\r\n"},
        {"CPU check",
         [](entry_environment&) { quarn::fake::cpu_registers.id_mmfr0 = 0x10201103; },
         EFI_UNSUPPORTED,
         std::string(banner) + mode + "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n"},
    };
    for (const auto& c : cases) {
        entry_environment env;
        env.fw.set_load_options(u"root=/dev/vda");
        c.arrange(env);
        EXPECT_EQ(env.enter(), c.status) << c.name;
        EXPECT_EQ(env.fw.console_text(), c.console) << c.name;
        EXPECT_FALSE(dtb_step.has_value()) << c.name;
        EXPECT_TRUE(env.fw.live_pool().empty()) << c.name;
        EXPECT_TRUE(env.memory.live_ranges().empty()) << c.name;
        EXPECT_EQ(env.fw.system_table()->NumberOfTableEntries, 0u) << c.name;
        // Holds even for the loaded-image rows, so the table is already shifted before the first
        // protocol call and each failure path has to undo it.
        expect_link_addresses();
    }
}

// The flag ends up set if the option asks for it or if a table is present without the 0x80 bit:
// 0x3fff without 0x80 is 0x3f7f, which sets it, while 0x80 alone leaves it clear.
TEST(EfiEntry, RuntimePropertiesCanTurnOffTheVirtualMap) {
    const struct {
        const char* name;
        // Empty installs no table, which counts as everything supported; 0 installs a table that
        // supports nothing. The two expect opposite flags.
        std::optional<UINT32> supported;
        const char16_t* options;
        uint8_t novamap;
    } cases[] = {
        {"no table", {}, u"", 0},
        {"no table, efi=novamap", {}, u"efi=novamap", 1},
        {"all supported", 0x3fff, u"", 0},
        {"all supported, efi=novamap", 0x3fff, u"efi=novamap", 1},
        {"SetVirtualAddressMap missing", 0x3f7f, u"", 1},
        {"only SetVirtualAddressMap", 0x80, u"", 0},
        {"nothing supported", 0, u"", 1},
    };
    for (const auto& c : cases) {
        entry_environment env;
        env.fw.set_load_options(c.options);
        // Tests for presence, not for a nonzero value, so the row with 0 still installs its table.
        if (c.supported) {
            auto* table = env.fw.low_new<EFI_RT_PROPERTIES_TABLE>();
            *table = {1, sizeof(EFI_RT_PROPERTIES_TABLE), *c.supported};
            env.fw.install_configuration_table(&EFI_RT_PROPERTIES_TABLE_GUID, table);
        }
        env.enter();
        ASSERT_TRUE(dtb_step.has_value()) << c.name;
        EXPECT_EQ(dtb_step->novamap_flag, c.novamap) << c.name;
    }
}

// Either failure costs one console line and the reservation table, nothing else. The entry still
// returns the step's EFI_LOAD_ERROR, not the injected EFI_OUT_OF_RESOURCES.
TEST(EfiEntry, MemreserveFailuresDoNotStopTheBoot) {
    // Which pool allocation is the memreserve record: count in a clean run.
    unsigned memreserve_call = 0;
    {
        entry_environment env;
        env.enter();
        const auto& history = env.fw.pool_history();
        void* record = env.table(memreserve_guid);
        for (size_t i = 0; i < history.size(); ++i) {
            // The failure injection counts calls from 1, hence i + 1. The last match wins: if an
            // address was freed and handed out again, the later allocation is the record.
            if (history[i].address == record) memreserve_call = static_cast<unsigned>(i + 1);
        }
        // With 0 the injection below would name no real call, and the allocation case would not
        // test what it claims.
        ASSERT_NE(memreserve_call, 0u);
    }
    const struct {
        service failing;
        // With the middle steps finding nothing, the CPU-state table is the first install and
        // memreserve the second. A further table installed between them would shift this number.
        unsigned nth;
        const char* line;
    } cases[] = {
        {service::AllocatePool, memreserve_call, "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n"},
        {service::InstallConfigurationTable, 2, "EFI stub: ERROR: Failed to install memreserve config table!\r\n"},
    };
    for (const auto& c : cases) {
        entry_environment env;
        env.fw.fail_call(c.failing, c.nth, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(env.enter(), EFI_LOAD_ERROR);
        EXPECT_TRUE(dtb_step.has_value());
        EXPECT_EQ(env.fw.console_text(),
                  std::string("EFI stub: Booting Quarn Kernel...\r\n"
                              "EFI stub: Entering in SVC mode with MMU enabled\r\n") + c.line);
        EXPECT_FALSE(env.has_table(memreserve_guid));
        EXPECT_TRUE(env.has_table(cpu_state_guid));
        // Also true when only the install fails: the record was allocated by then and has to be
        // freed again.
        EXPECT_EQ(env.fw.live_pool().size(), 1u);  // the CPU-state record only
    }
}

TEST(EfiEntry, FindConfigurationTableTakesTheFirstMatch) {
    stub_environment env;
    EFI_SYSTEM_TABLE* st = env.fw.system_table();
    EXPECT_EQ(quarn::find_configuration_table(memreserve_guid), nullptr);

    EFI_GUID near_miss = memreserve_guid;
    // Differs in a single bit of the last byte, so a lookup that compares less than the whole GUID
    // would confuse the two.
    near_miss.Data4[7] ^= 1;
    int tables[3];
    st->ConfigurationTable[0] = {near_miss, &tables[0]};
    st->ConfigurationTable[1] = {memreserve_guid, &tables[1]};
    st->ConfigurationTable[2] = {memreserve_guid, &tables[2]};
    st->NumberOfTableEntries = 3;
    EXPECT_EQ(quarn::find_configuration_table(memreserve_guid), &tables[1]);
    EXPECT_EQ(quarn::find_configuration_table(near_miss), &tables[0]);
    EXPECT_EQ(quarn::find_configuration_table(cpu_state_guid), nullptr);
    // The matching entries are still in the array but now lie past the count, which must end the
    // search.
    st->NumberOfTableEntries = 1;
    EXPECT_EQ(quarn::find_configuration_table(memreserve_guid), nullptr);
}

// The graphics step runs after the CPU check; its table is withdrawn and
// freed when the device-tree step fails, and the status reaches the firmware.
TEST(EfiEntry, FramebufferTableWithdrawnAfterAFailedDeviceTreeStep) {
    constexpr EFI_GUID framebuffer_guid = {
        0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
    entry_environment env;
    quarn::fake::fake_graphics_output gop(env.fw, {quarn::fake::mode_info(800, 600, 1)}, 0, true);
    dtb_step_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(env.enter(), EFI_DEVICE_ERROR);
    ASSERT_TRUE(dtb_step.has_value());
    EXPECT_FALSE(env.has_table(framebuffer_guid));
    EXPECT_TRUE(env.has_table(memreserve_guid));
    // The pool history keeps freed blocks too, so the record can be found after its release.
    // Counting exactly one proves the table was really built; its absence alone would also fit a
    // step that never ran.
    size_t records = 0;
    for (const auto& block : env.fw.pool_history()) {
        if (block.type != EfiACPIReclaimMemory || block.size != 64) continue;
        ++records;
        EXPECT_FALSE(block.live);
    }
    EXPECT_EQ(records, 1u);
    EXPECT_EQ(env.fw.live_pool().size(), 2u);  // the CPU-state and memreserve records
}

TEST(EfiEntry, MiddleStepsInstallTheirTablesInOrder) {
    constexpr EFI_GUID tpm_log = {0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};
    constexpr EFI_GUID initrd = {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
    constexpr EFI_GUID seed = {0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
    entry_environment env;
    // The image's own TPM log, the initrd and the random-number protocol:
    // a TCG 1.2 log of one event.
    quarn::fake::fake_tcg2 tcg2(env.fw);
    auto* log = static_cast<uint8_t*>(env.fw.low_alloc(4096, 4096));
    // A TCG 1.2 event header is 32 bytes, and zeros give it an event size of 0, so the log ends
    // right after it.
    std::memset(log, 0, 32);
    auto log_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(log));
    env.memory.add_region({EfiBootServicesData, log_address, 1});
    // The same address is both the start of the log and its last entry, which makes it a log of
    // one event.
    tcg2.set_event_log(1, EFI_SUCCESS, log_address, log_address);
    std::vector<uint8_t> offered(100, 0x3c);
    env.initrd_provider.offer(offered);
    quarn::fake::fake_rng rng(env.fw);
    env.fw.set_load_options(u"root=/dev/vda");
    EXPECT_EQ(env.enter(), EFI_LOAD_ERROR);

    EFI_SYSTEM_TABLE* st = env.fw.system_table();
    std::vector<EFI_GUID> order;
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) order.push_back(st->ConfigurationTable[i].VendorGuid);
    const EFI_GUID expected[] = {cpu_state_guid, tpm_log, initrd, seed, memreserve_guid};
    // Must stop the test on a mismatch, because the loop below indexes expected by the length of
    // order.
    ASSERT_EQ(order.size(), std::size(expected));
    for (size_t i = 0; i < order.size(); ++i) EXPECT_TRUE(efi_guid_equal(order[i], expected[i])) << i;
    // The initrd lies below 512 MiB above the 4 MiB boundary under the
    // kernel at 0x40008000.
    bool below_limit = false;
    for (const auto& r : env.memory.page_requests()) {
        // 0x40008000 rounded down to 4 MiB is 0x40000000; 512 MiB more is 0x60000000, and the
        // highest allowed address is one less. The 100 offered bytes need one page.
        below_limit |= r.type == AllocateMaxAddress && r.address == 0x5fffffffu && r.pages == 1;
    }
    EXPECT_TRUE(below_limit);
    EXPECT_NE(env.fw.console_text().find("EFI stub: Measured initrd data into PCR 9\r\n"), std::string::npos);
}

}  // namespace
