// Lines on the firmware console. A message with a level is written as the
// byte 0x01, the level character and the text; the text keeps its own
// "ERROR: ", "WARNING: " or "DEBUG: ". Use the macros below so that every
// message stands in the code exactly as it is printed:
//   console_printf(error_line("ERROR: Failed to parse options\n"));
#pragma once

#include <cstdint>

#include "efi/types.h"

#define QUARN_CONSOLE_MARKER "\x01"
#define error_line(text) QUARN_CONSOLE_MARKER "3" text
#define warning_line(text) QUARN_CONSOLE_MARKER "4" text
#define info_line(text) QUARN_CONSOLE_MARKER "6" text
#define debug_line(text) QUARN_CONSOLE_MARKER "7" text

#pragma GCC visibility push(hidden)
namespace quarn {

inline constexpr uint32_t console_line_buffer_size = 256;
inline constexpr uint32_t console_staging_units = 128;

// Prints a line when its level is below `console_log_level`, levelled lines
// after "EFI stub: ". Returns 0 for a suppressed line, -1 when the text did
// not fit in 255 bytes (then "[Message truncated]\n" follows), else the
// text's length.
int32_t console_printf(const char* format, ...);

// UTF-8 to the console as UTF-16, "\r" before every "\n"; a byte that does
// not start a valid sequence is shown as the character of its own value.
void console_puts(const char* text);

// Hands one NUL-terminated UTF-16 string to the console's OutputString.
void console_write_utf16(const CHAR16* text);

}  // namespace quarn
#pragma GCC visibility pop
