// libfdt is built with stack protection: its functions read __stack_chk_guard
// through the global offset table and call __stack_chk_fail on a mismatch.
// The guard is a BSS word (its value does not matter, only that it stays the
// same during a call), and a smashed stack stops the processor for good.
#include <cstdint>

extern "C" {

uintptr_t __stack_chk_guard;

[[noreturn]] void __stack_chk_fail() {
    for (;;) {
    }
}

}  // extern "C"
