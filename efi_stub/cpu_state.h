// The processor state recorded for the kernel: CPSR and the control
// register (HSCTLR in HYP mode, else SCTLR) before and after the exit of
// boot services, published as the CPU-state configuration table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "efi/types.h"

#pragma GCC visibility push(hidden)
namespace quarn {

// The kernel reads this record, so its layout is fixed.
struct cpu_entry_state_record {
    uint32_t cpsr_before_exit;
    uint32_t sctlr_before_exit;
    uint32_t cpsr_after_exit;
    uint32_t sctlr_after_exit;
};
static_assert(sizeof(cpu_entry_state_record) == 16);
static_assert(offsetof(cpu_entry_state_record, sctlr_before_exit) == 4);
static_assert(offsetof(cpu_entry_state_record, cpsr_after_exit) == 8);
static_assert(offsetof(cpu_entry_state_record, sctlr_after_exit) == 12);

// ef79e4aa-3c3d-4989-b902-07a943e550d2, in the stub's writable data.
extern EFI_GUID cpu_state_table_guid;

// The installed record; null until check_cpu_mode_and_lpae succeeds.
extern cpu_entry_state_record* cpu_entry_state;

}  // namespace quarn
#pragma GCC visibility pop
