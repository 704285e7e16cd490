/*
 * Prints formatted messages through the firmware's UTF-16 text output. console_printf filters by
 * level, strips the marker and formats into a fixed line on the stack; console_puts turns that
 * UTF-8 into UTF-16 in a small staging array and flushes it when it is nearly full or the text
 * ends.
 */
#include "efi_stub/console.h"

#include <cstdarg>

#include "efi_stub/formatter.h"
#include "efi_stub/globals.h"

namespace quarn {
namespace {

constexpr int32_t no_level = -1;
constexpr char console_marker = 0x01;

bool is_level_character(char c) { return c >= '0' && c <= '7'; }

uint32_t leading_ones(uint8_t byte) {
    uint32_t n = 0;
    while (n < 8 && (byte & (0x80u >> n))) ++n;
    return n;
}

// Decodes the sequence of n (2 to 4) bytes at text; returns its value, or
// 0xffffffff when it is not valid UTF-8 (a continuation byte missing, too
// large, a surrogate, or not the shortest form).
uint32_t decode_sequence(const uint8_t* text, uint32_t n) {
    // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for n of 2, 3 or 4. E2 82 AC
    // becomes 0x20AC.
    uint32_t value = text[0] & (0x7fu >> n);
    for (uint32_t i = 1; i < n; ++i) {
        // The terminating NUL fails this test too, so a sequence cut short is not read past the
        // end of the text.
        if ((text[i] & 0xc0) != 0x80) return 0xffffffff;
        value = (value << 6) | (text[i] & 0x3fu);
    }
    uint32_t shortest = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
    if (value >= 0x110000 || (value >= 0xd800 && value <= 0xdfff) || shortest != n) {
        return 0xffffffff;
    }
    return value;
}

}  // namespace

void console_write_utf16(const CHAR16* text) {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = uefi_system_table->ConOut;
    // Without a console output the text goes nowhere; the boot goes on.
    if (out == nullptr) return;
    out->OutputString(out, text);
}

void console_puts(const char* text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    CHAR16 staging[console_staging_units];
    uint32_t pending = 0;
    while (*p != 0) {
        if (*p == '\n') staging[pending++] = u'\r';
        uint32_t n = leading_ones(*p);
        uint32_t value = n >= 2 && n <= 4 ? decode_sequence(p, n) : 0xffffffff;
        if (value == 0xffffffff) {
            staging[pending++] = *p++;
        } else if (value < 0x10000) {
            staging[pending++] = static_cast<CHAR16>(value);
            p += n;
        } else {
            // 0x1F600 becomes D83D DE00; the low half needs no subtraction because 0x10000 has its
            // low ten bits clear.
            staging[pending++] = static_cast<CHAR16>(0xd800 + ((value - 0x10000) >> 10));
            staging[pending++] = static_cast<CHAR16>(0xdc00 + (value & 0x3ff));
            p += n;
        }
        // One pass stores at most two units, so from 125 pending it reaches 127 at most, leaving
        // the last slot for the NUL.
        if (pending >= console_staging_units - 2 || *p == 0) {
            staging[pending] = 0;
            console_write_utf16(staging);
            pending = 0;
        }
    }
}

int32_t console_printf(const char* format, ...) {
    int32_t level = no_level;
    if (format[0] == console_marker && is_level_character(format[1])) level = format[1] - '0';
    // A log level of 4 drops warnings (4) but prints errors (3); an unmarked line has level -1.
    if (console_log_level <= level) return 0;
    if (level != no_level) console_puts("EFI stub: ");
    const char* text = format;
    if (text[0] == console_marker && (is_level_character(text[1]) || text[1] == 'c')) text += 2;

    char line[console_line_buffer_size];
    va_list args;
    va_start(args, format);
    int32_t length = vsnprintf(line, sizeof(line), text, args);
    va_end(args);
    console_puts(line);
    if (static_cast<uint32_t>(length) > console_line_buffer_size - 1) {
        console_puts("[Message truncated]\n");
        return -1;
    }
    return length;
}

}  // namespace quarn
