/*
 * Answers CPU register reads from one shared variable, which a test can change to pose as another
 * machine. HSCTLR reads are also counted there, and reset_cpu_registers restores the starting
 * values, count included.
 */
#include "efi_stub/cpu_registers.h"
#include "tests/fake_firmware/fake_platform.h"

namespace quarn {
namespace fake {
namespace {
constexpr cpu_register_values edk2_virt = {0x600001d3, 0x00c5187d, 0, 0x10201105, 0};
}

cpu_register_values cpu_registers = edk2_virt;

void reset_cpu_registers() { cpu_registers = edk2_virt; }

}  // namespace fake

uint32_t read_cpsr_register() { return fake::cpu_registers.cpsr; }
uint32_t read_sctlr_register() { return fake::cpu_registers.sctlr; }
uint32_t read_hsctlr_register() {
    ++fake::cpu_registers.hsctlr_reads;
    return fake::cpu_registers.hsctlr;
}
uint32_t read_id_mmfr0_register() { return fake::cpu_registers.id_mmfr0; }

}  // namespace quarn
