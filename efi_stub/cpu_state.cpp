/*
 * Records the processor's mode and control register for the kernel in two halves.
 * check_cpu_mode_and_lpae allocates the record, fills the first two words, publishes it as a
 * configuration table and refuses a CPU without LPAE. record_cpu_state_after_exit fills the other
 * two words through the same record, so it may run only after the check has succeeded.
 */
#include "efi_stub/cpu_state.h"

#include "efi_stub/console.h"
#include "efi_stub/cpu_registers.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/firmware.h"
#include "efi_stub/globals.h"

namespace quarn {
namespace {

constexpr uint32_t psr_mode_mask = 0x1f;
constexpr uint32_t psr_mode_hyp = 0x1a;
constexpr uint32_t control_mmu_enable = 1;
// ID_MMFR0's VMSA field (bits 3:0) from this value up means LPAE. The field
// is signed: 8 to 15 are not later versions.
constexpr int32_t vmsa_with_lpae = 5;

bool is_hyp_mode(uint32_t cpsr) { return (cpsr & psr_mode_mask) == psr_mode_hyp; }

// HSCTLR in HYP mode, SCTLR in every other mode.
uint32_t read_control_register(uint32_t cpsr) {
    return is_hyp_mode(cpsr) ? read_hsctlr_register() : read_sctlr_register();
}

bool cpu_has_lpae() {
    // Shifting the field to the top and back extends its sign: 5 stays 5 and passes, while 8
    // becomes -8 and fails.
    int32_t vmsa = static_cast<int32_t>(read_id_mmfr0_register() << 28) >> 28;
    return vmsa >= vmsa_with_lpae;
}

}  // namespace

EFI_GUID cpu_state_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

QUARN_STUB_DATA cpu_entry_state_record* cpu_entry_state = nullptr;

EFI_STATUS check_cpu_mode_and_lpae() {
    EFI_BOOT_SERVICES* bs = boot_services();
    uint32_t cpsr = read_cpsr_register();
    uint32_t control = read_control_register(cpsr);
    console_printf(info_line("Entering in %s mode with MMU %sabled\n"),
                   is_hyp_mode(cpsr) ? "HYP" : "SVC", (control & control_mmu_enable) ? "en" : "dis");

    cpu_entry_state_record* record = nullptr;
    EFI_STATUS status =
        bs->AllocatePool(EfiLoaderData, sizeof(*record), reinterpret_cast<void**>(&record));
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: allocate_pool() failed\n"));
        return status;
    }
    // The words after exit stay as the pool left them until the hand-over.
    record->cpsr_before_exit = cpsr;
    record->sctlr_before_exit = control;

    status = bs->InstallConfigurationTable(&cpu_state_table_guid, record);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: install_configuration_table() failed\n"));
        bs->FreePool(record);
        return status;
    }

    if (!cpu_has_lpae()) {
        console_printf(error_line("ERROR: This LPAE kernel is not supported by your CPU\n"));
        // Installing null under the GUID removes the entry. This has to come before the record is
        // freed, or the table would point at released memory.
        bs->InstallConfigurationTable(&cpu_state_table_guid, nullptr);
        bs->FreePool(record);
        return EFI_UNSUPPORTED;
    }
    // Set only once the record is published and the CPU accepted, so the failure paths above leave
    // the pointer null.
    cpu_entry_state = record;
    return EFI_SUCCESS;
}

void record_cpu_state_after_exit() {
    // Read again, since the mode may differ after the exit and it selects which control register
    // is read below.
    uint32_t cpsr = read_cpsr_register();
    cpu_entry_state->cpsr_after_exit = cpsr;
    cpu_entry_state->sctlr_after_exit = read_control_register(cpsr);
}

}  // namespace quarn
