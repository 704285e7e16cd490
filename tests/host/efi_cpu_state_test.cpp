// The CPU check and the CPU-state record: the mode line, which control
// register is recorded, the LPAE test on the signed VMSA field, the release
// on every failure, and the words written after the exit.
#include <gtest/gtest.h>

#include "efi_stub/cpu_state.h"
#include "efi_stub/efi_entry.h"
#include "tests/host/efi_entry_fixture.h"

namespace {

using quarn::cpu_entry_state_record;
using quarn::fake::cpu_registers;
using quarn::fake::service;
using quarn::test::stub_environment;
using quarn::test::cpu_state_guid;


// The low five bits of CPSR choose the register: 0x1a is HYP and selects HSCTLR, while the other
// modes here, 0x1f included, are reported as SVC and select SCTLR. Bit 0 of the chosen register is
// the MMU state, so 0x30c51005 reads as enabled and 0x30c51004 as disabled.
TEST(EfiCpuState, ModeLineAndRecordBeforeExit) {
    const struct {
        uint32_t cpsr;
        uint32_t sctlr;
        uint32_t hsctlr;
        const char* line;
        uint32_t recorded;
    } cases[] = {
        {0x600001d3, 0x00c5187d, 0x1, "EFI stub: Entering in SVC mode with MMU enabled\r\n", 0x00c5187d},
        {0x600001d3, 0x00c50078, 0x1, "EFI stub: Entering in SVC mode with MMU disabled\r\n", 0x00c50078},
        {0x600001da, 0x00c50078, 0x30c51005, "EFI stub: Entering in HYP mode with MMU enabled\r\n", 0x30c51005},
        {0x600001da, 0x00c5187d, 0x30c51004, "EFI stub: Entering in HYP mode with MMU disabled\r\n", 0x30c51004},
        {0x600001df, 0x00c5187d, 0x1, "EFI stub: Entering in SVC mode with MMU enabled\r\n", 0x00c5187d},
    };
    for (const auto& c : cases) {
        // Constructing the environment resets the processor registers, so the values of the case
        // have to be set after it.
        stub_environment env;
        cpu_registers.cpsr = c.cpsr;
        cpu_registers.sctlr = c.sctlr;
        cpu_registers.hsctlr = c.hsctlr;
        ASSERT_EQ(quarn::check_cpu_mode_and_lpae(), EFI_SUCCESS);
        EXPECT_EQ(env.fw.console_text(), c.line);
        auto* record = static_cast<cpu_entry_state_record*>(env.table(cpu_state_guid));
        ASSERT_NE(record, nullptr);
        // The global and the configuration table must lead to the same block, because the words
        // after the exit are written through the global while the kernel finds the record through
        // the table.
        EXPECT_EQ(record, quarn::cpu_entry_state);
        EXPECT_EQ(record->cpsr_before_exit, c.cpsr);
        EXPECT_EQ(record->sctlr_before_exit, c.recorded);
        // HSCTLR may be read only when the mode is HYP; on the real processor the access is
        // undefined from SVC mode.
        EXPECT_EQ(cpu_registers.hsctlr_reads, (c.cpsr & 0x1f) == 0x1a ? 1u : 0u);
        const auto* block = env.fw.find_pool_block(record);
        ASSERT_NE(block, nullptr);
        // Sixteen bytes hold four 32-bit words: CPSR and the control register, before and after
        // the exit.
        EXPECT_EQ(block->size, 16u);
        EXPECT_EQ(block->type, EfiLoaderData);
        EXPECT_TRUE(block->live);
    }
}

// The field is the low four bits of ID_MMFR0, taken as signed, and must be at least 5. 0x10201105
// gives 5 and passes, 0x10201104 gives 4 and fails. 8 and 0xf mean -8 and -1, so an unsigned
// comparison would wrongly accept them.
TEST(EfiCpuState, LpaeFromTheSignedVmsaField) {
    const struct {
        uint32_t id_mmfr0;
        bool accepted;
    } cases[] = {
        {0x10201105, true}, {0x00000006, true}, {0x00000007, true}, {0x10201104, false},
        {0x00000003, false}, {0x00000000, false}, {0x00000008, false}, {0x0000000f, false},
    };
    for (const auto& c : cases) {
        stub_environment env;
        cpu_registers.id_mmfr0 = c.id_mmfr0;
        EFI_STATUS status = quarn::check_cpu_mode_and_lpae();
        if (c.accepted) {
            EXPECT_EQ(status, EFI_SUCCESS) << std::hex << c.id_mmfr0;
            EXPECT_TRUE(env.has_table(cpu_state_guid));
            continue;
        }
        EXPECT_EQ(status, EFI_UNSUPPORTED) << std::hex << c.id_mmfr0;
        EXPECT_EQ(env.fw.console_text(),
                  "EFI stub: Entering in SVC mode with MMU enabled\r\n"
                  "EFI stub: ERROR: This LPAE kernel is not supported by your CPU\r\n");
        EXPECT_FALSE(env.has_table(cpu_state_guid));
        EXPECT_TRUE(env.fw.live_pool().empty());
        // The global is null again after a refusal, so later code cannot write through a pointer
        // to a released record.
        EXPECT_EQ(quarn::cpu_entry_state, nullptr);
    }
}

// Each case fails the first call of one service, and that status is returned unchanged. When the
// installation fails the record already exists, so the empty pool shows that it was freed.
TEST(EfiCpuState, RecordFailuresReleaseIt) {
    const struct {
        service failing;
        const char* line;
    } cases[] = {
        {service::AllocatePool, "EFI stub: ERROR: allocate_pool() failed\r\n"},
        {service::InstallConfigurationTable, "EFI stub: ERROR: install_configuration_table() failed\r\n"},
    };
    for (const auto& c : cases) {
        stub_environment env;
        env.fw.fail_call(c.failing, 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(quarn::check_cpu_mode_and_lpae(), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(env.fw.console_text(),
                  std::string("EFI stub: Entering in SVC mode with MMU enabled\r\n") + c.line);
        EXPECT_FALSE(env.has_table(cpu_state_guid));
        EXPECT_TRUE(env.fw.live_pool().empty());
        EXPECT_EQ(quarn::cpu_entry_state, nullptr);
    }
}

// The mode is looked at again after the exit, not remembered from the check. The check runs in SVC
// mode in both cases, yet the first one must record HSCTLR because the processor is in HYP mode by
// then.
TEST(EfiCpuState, StateAfterExitFollowsTheModeThen) {
    const struct {
        uint32_t cpsr;
        uint32_t recorded;
    } cases[] = {
        {0x600001da, 0x00001005},  // HYP: HSCTLR
        {0x600001d3, 0x00c50078},  // SVC: SCTLR
    };
    for (const auto& c : cases) {
        stub_environment env;
        ASSERT_EQ(quarn::check_cpu_mode_and_lpae(), EFI_SUCCESS);
        cpu_registers = {c.cpsr, 0x00c50078, 0x00001005, 0x10201105, 0};
        quarn::record_cpu_state_after_exit();
        const cpu_entry_state_record* record = quarn::cpu_entry_state;
        // The words from before the exit keep the values the environment started with, although
        // the registers have changed since.
        EXPECT_EQ(record->cpsr_before_exit, 0x600001d3u);
        EXPECT_EQ(record->sctlr_before_exit, 0x00c5187du);
        EXPECT_EQ(record->cpsr_after_exit, c.cpsr);
        EXPECT_EQ(record->sctlr_after_exit, c.recorded);
    }
}

}  // namespace
