#include "efi_stub/cpu_registers.h"

#include "arm/sysreg.h"

namespace quarn {

uint32_t read_cpsr_register() { return arm::read_cpsr(); }
uint32_t read_sctlr_register() { return arm::read_sctlr(); }
// Only defined in HYP mode; the callers read it only there.
uint32_t read_hsctlr_register() { return arm::read_hsctlr(); }
uint32_t read_id_mmfr0_register() { return arm::read_id_mmfr0(); }

}  // namespace quarn
