// Fatal halts of the decompressor and its character output. They use no
// globals (their texts are reached relative to the program counter), so the
// EFI stub may call them before the global offset table is fixed up.
#pragma once

extern "C" {
// Writes nothing on this platform: no UART, screen or firmware console is
// driven by the decompressor. Texts are still passed to it in order.
void decompressor_putc(int c);
// "\n\n", the message, "\n\n -- System halted", then stops for good.
[[noreturn]] void halt_with_message(const char* message);
// Divide-by-zero hook of the integer-division runtime.
[[noreturn]] void report_division_by_zero();
}

namespace quarn {
// Passes a zero-terminated text to decompressor_putc, without its zero.
void decompressor_puts(const char* text);
}
