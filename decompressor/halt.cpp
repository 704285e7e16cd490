#include "decompressor/halt.h"

extern "C" {

void halt_with_message(const char* message) {
    quarn::decompressor_puts("\n\n");
    quarn::decompressor_puts(message);
    quarn::decompressor_puts("\n\n -- System halted");
    // Mode, interrupt masks, caches and MMU stay as they are.
    for (;;) asm volatile("");
}

void report_division_by_zero() { halt_with_message("Attempting division by 0!"); }

// The hooks that libgcc's integer-division routines call for a divisor of 0.
int __aeabi_idiv0(int) { report_division_by_zero(); }
long long __aeabi_ldiv0(long long) { report_division_by_zero(); }

}  // extern "C"
