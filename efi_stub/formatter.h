// Formatted text into a fixed buffer: integers, characters and strings,
// UTF-16 strings and characters converted to UTF-8. Never allocates, never
// fails: text that does not fit is cut, and the full length is returned.
//
// Conversions: %c %d %i %o %p %s %u %x %X and %%, with the flags "-+ #0", a
// width and a precision (digits or "*"), and the length qualifiers hh, h, l
// and ll. Without ll a number argument is 32 bits; %p always takes 32 bits;
// %lc and %ls take UTF-16. An unknown conversion ends the text.
#pragma once

#include <cstdarg>
#include <cstdint>

#pragma GCC visibility push(hidden)
namespace quarn {

// Stores byte k of the text only when k < size, then (size != 0) a NUL at
// min(count, size - 1); a multi-byte character from a UTF-16 argument is
// stored whole or not at all. Returns the length of the complete text.
int32_t vsnprintf(char* buffer, uint32_t size, const char* format, va_list args);
int32_t snprintf(char* buffer, uint32_t size, const char* format, ...);

}  // namespace quarn
#pragma GCC visibility pop
