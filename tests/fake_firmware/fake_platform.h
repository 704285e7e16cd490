// What the image outside the EFI stub and the processor supply to the stub,
// for host tests: the processor registers it reads, the boot head's
// global-offset-table routines, `payload_size_word`, and the decompressor's
// fatal halts, which throw here so that a test can see them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
// Defined writable on the host so that a test can set the kernel's length;
// the stub reads it as the image's constant.
extern uint8_t payload_size_word[4];
}

namespace quarn::fake {

// Values returned by quarn::read_*_register. `reset_cpu_registers` gives
// what EDK2 leaves on `-M virt`: SVC mode, MMU and caches on, LPAE.
struct cpu_register_values {
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;
    uint32_t id_mmfr0;
    unsigned hsctlr_reads;
};
extern cpu_register_values cpu_registers;
void reset_cpu_registers();

// The global offset table as the stub's calls of got_add leave it.
struct offset_table_state {
    uint32_t load_offset;       // what image_load_offset returns
    uint32_t added;             // sum of every amount added: 0 = link addresses
    std::vector<uint32_t> adds; // each amount, in order
};
extern offset_table_state offset_table;
void reset_offset_table(uint32_t load_offset);
inline bool offset_table_holds_link_addresses() { return offset_table.added == 0; }

void set_payload_size(uint32_t size);

// Thrown by halt_with_message and report_division_by_zero.
struct halted : std::runtime_error {
    explicit halted(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarn::fake
