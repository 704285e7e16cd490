// Building a line of text in a fixed buffer, for reports printed through
// semihosting by code that has no library: the test kernel and the tests'
// boot loader.
#pragma once

#include <cstdint>

namespace test_kernel {

// A line under construction, appended to piece by piece.
struct line_buffer {
    char text[256];
    uint32_t length;
};

inline void append(line_buffer& line, const char* text) {
    while (*text && line.length + 1 < sizeof line.text) line.text[line.length++] = *text++;
    line.text[line.length] = 0;
}

inline void start(line_buffer& line, const char* text) {
    line.length = 0;
    line.text[0] = 0;
    append(line, text);
}

inline void append_hex(line_buffer& line, uint32_t value) {
    char digits[9];
    for (int i = 7; i >= 0; --i) {
        digits[i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    digits[8] = 0;
    append(line, digits);
}

inline void append_field(line_buffer& line, const char* name, uint32_t value) {
    append(line, name);
    append_hex(line, value);
}

}  // namespace test_kernel
