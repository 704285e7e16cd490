/*
 * Turns a halt, division by zero included, into a thrown quarn::fake::halted.
 */
#include "decompressor/halt.h"
#include "tests/fake_firmware/fake_platform.h"

extern "C" {

void halt_with_message(const char* message) { throw quarn::fake::halted(message); }

void report_division_by_zero() { halt_with_message("Attempting division by 0!"); }

}  // extern "C"
