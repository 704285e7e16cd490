// The processor registers the EFI stub reads. In the image they are the
// processor's own; in host tests the fake firmware supplies their values.
#pragma once

#include <cstdint>

#pragma GCC visibility push(hidden)
namespace quarn {

uint32_t read_cpsr_register();
uint32_t read_sctlr_register();
uint32_t read_hsctlr_register();
uint32_t read_id_mmfr0_register();

}  // namespace quarn
#pragma GCC visibility pop
