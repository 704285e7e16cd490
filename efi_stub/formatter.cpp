/*
 * Expands a printf-style format into a caller's buffer, turning UTF-16 arguments into UTF-8.
 * vsnprintf copies plain text and hands what follows a "%" to put_directive, which gathers flags,
 * width, precision and length into a directive and picks the string, character or number routine.
 * These write through one shared output record whose count runs on past the buffer's end, so the
 * result gives the full length even when text is cut. Padding must be known before the first byte
 * goes out, so strings are measured first and digits are built backward in a scratch array.
 */
#include "efi_stub/formatter.h"

#include <cstddef>

namespace quarn {
namespace {

constexpr char hex_digit_table[] = "0123456789ABCDEF";
constexpr char lower_case_bit = 0x20;

// Separate bits, so that flags can be given in any order, repeated and combined in
// directive::flags.
enum format_flag : uint32_t {
    flag_left = 1,      // "-"
    flag_plus = 2,      // "+"
    flag_space = 4,     // " "
    flag_alternate = 8, // "#"
    flag_zero = 16,     // "0"
};

// length_none must stay 0: put_directive clears its directive to zero and sets the length only
// when it meets a qualifier.
enum length_qualifier { length_none, length_hh, length_h, length_l, length_ll };

// Where the text goes: byte k is stored only when k < size.
struct output {
    char* buffer;
    uint32_t size;
    // Bytes the text has needed so far, stored or not; it may exceed size.
    uint32_t count;
};

void put_byte(output& out, char c) {
    if (out.count < out.size) out.buffer[out.count] = c;
    ++out.count;
}

void put_repeated(output& out, char c, uint32_t n) {
    // Stops at the end of the buffer and adds the rest in one step, so a huge width costs no more
    // than the buffer's length. With size 8, count 6 and n 5, two bytes are stored and count ends
    // at 11.
    while (n != 0 && out.count < out.size) {
        out.buffer[out.count++] = c;
        --n;
    }
    out.count += n;
}

void put_bytes(output& out, const char* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) put_byte(out, bytes[i]);
}

// A character of a UTF-16 argument: a multi-byte one is stored only when all
// its bytes lie before the buffer's last byte, else a NUL takes its place.
void put_character(output& out, const char* bytes, uint32_t n) {
    if (n == 1) {
        // May fill the buffer's last byte; vsnprintf puts its terminator over it afterwards.
        put_byte(out, bytes[0]);
        return;
    }
    if (out.count < out.size && out.size - out.count > n) {
        for (uint32_t i = 0; i < n; ++i) out.buffer[out.count + i] = bytes[i];
    } else if (out.count < out.size) {
        // Ends the text before the character instead of inside it. Here at most n bytes were left,
        // so count reaches size below and nothing later can be stored behind this NUL.
        out.buffer[out.count] = '\0';
    }
    out.count += n;
}

// Division by multiplication with fixed-point reciprocals, exact for every
// 32-bit dividend, so that neither a division instruction nor a division
// routine is needed.
uint32_t divide_by_10(uint32_t value) {
    // 0xcccccccd is 2^35 / 10 rounded up; the 64-bit product keeps the high bits that the shift
    // brings down.
    return static_cast<uint32_t>((static_cast<uint64_t>(value) * 0xcccccccdu) >> 35);
}

uint32_t divide_by_10000(uint32_t value) {
    // The same method with 2^45 / 10,000 rounded up.
    return static_cast<uint32_t>((static_cast<uint64_t>(value) * 0xd1b71759u) >> 45);
}

// Writes exactly four decimal digits of value (below 10,000) before end.
void put_four_digits(char* end, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        uint32_t quotient = divide_by_10(value);
        *--end = static_cast<char>('0' + (value - quotient * 10));
        value = quotient;
    }
}

// Writes value modulo 10,000 as four digits before end; returns value / 10,000.
uint32_t split_four_digits(char* end, uint32_t value) {
    uint32_t quotient = divide_by_10000(value);
    put_four_digits(end, value - quotient * 10000);
    return quotient;
}

constexpr uint32_t decimal_digit_count = 20;

// The 20 decimal digits of a 64-bit value, in base-10,000 chunks built from
// its four 16-bit pieces (2^16 = 6'5536, 2^32 = 42'9496'7296,
// 2^48 = 281'4749'7671'0656); every chunk stays below 2^31.
void put_decimal_digits(char* end, uint64_t value) {
    uint32_t d0 = static_cast<uint32_t>(value) & 0xffff;
    uint32_t d1 = static_cast<uint32_t>(value) >> 16;
    uint32_t d2 = static_cast<uint32_t>(value >> 32) & 0xffff;
    uint32_t d3 = static_cast<uint32_t>(value >> 32) >> 16;
    // Each line sums what the pieces contribute to one group of four digits, lowest group first,
    // and carries the excess upward. For 65536 only d1 is 1: the sums are 5536 and 6, giving the
    // groups 5536 and 0006 with zeros above. The largest 64-bit value leaves 1844 for the last
    // group, so that one needs no further split.
    uint32_t carry = split_four_digits(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
    carry = split_four_digits(end - 4, 6 * d1 + 9496 * d2 + 7671 * d3 + carry);
    carry = split_four_digits(end - 8, 42 * d2 + 4749 * d3 + carry);
    carry = split_four_digits(end - 12, 281 * d3 + carry);
    put_four_digits(end - 16, carry);
}

// Octal or hexadecimal digits, taken 3 or 4 bits at a time from the low end.
uint32_t put_power_of_two_digits(char* end, uint64_t value, unsigned shift, bool lower_case) {
    uint32_t mask = (1u << shift) - 1;
    uint32_t n = 0;
    // Zero yields no digits at all; put_number supplies the "0" through its precision.
    while (value != 0) {
        char digit = hex_digit_table[static_cast<uint32_t>(value) & mask];
        // Turns "A" (0x41) into "a" (0x61); the codes of 0 to 9 have this bit set already.
        if (lower_case) digit = static_cast<char>(digit | lower_case_bit);
        *--end = digit;
        value >>= shift;
        ++n;
    }
    return n;
}

// A width or precision: decimal digits, or "*" and the next argument, or 0.
uint32_t read_format_number(const char*& format, va_list* args) {
    if (*format == '*') {
        ++format;
        // A negative argument comes back as a large unsigned number; put_directive, which knows
        // that a "*" stood here, recognizes it by its sign.
        return static_cast<uint32_t>(va_arg(*args, int32_t));
    }
    uint32_t value = 0;
    while (*format >= '0' && *format <= '9') {
        value = value * 10 + static_cast<uint32_t>(*format - '0');
        ++format;
    }
    return value;
}

struct directive {
    uint32_t flags;
    uint32_t width;
    bool has_precision;
    uint32_t precision;
    length_qualifier length;
};

void put_field(output& out, const directive& d, const char* text, uint32_t length) {
    uint32_t pad = d.width > length ? d.width - length : 0;
    if (!(d.flags & flag_left)) put_repeated(out, ' ', pad);
    put_bytes(out, text, length);
    if (d.flags & flag_left) put_repeated(out, ' ', pad);
}

// The limit is tested before the byte is read, so a string printed with a precision needs no
// terminator within that many bytes.
uint32_t bounded_length(const char* s, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && s[n] != '\0') ++n;
    return n;
}

bool is_high_surrogate(uint32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Walks the UTF-16 units that fit in `limit` UTF-8 bytes, whole characters
// only; returns the byte total and sets `units` to the units taken.
uint32_t measure_utf16(const char16_t* s, uint32_t limit, uint32_t& units) {
    uint32_t total = 0;
    uint32_t i = 0;
    while (total < limit && s[i] != 0) {
        uint32_t unit = s[i];
        uint32_t bytes;
        uint32_t taken = 1;
        if (unit < 0x80) {
            bytes = 1;
        } else if (unit < 0x800) {
            bytes = 2;
        } else if (is_high_surrogate(unit)) {
            // The next unit is looked at only when four bytes are left. A high surrogate therefore
            // ends the text when fewer remain, even an unpaired one that would take three.
            if (limit - total < 4) break;
            if (is_low_surrogate(s[i + 1])) {
                bytes = 4;
                taken = 2;
            } else {
                // An unpaired surrogate is written as U+FFFD, which takes three bytes in UTF-8;
                // put_utf16 must make the same choice or the padding would be off.
                bytes = 3;
            }
        } else {
            bytes = 3;
        }
        // A character that would cross the limit is left out whole: with a limit of 4, two
        // three-byte characters give a length of 3.
        if (bytes > limit - total) break;
        total += bytes;
        i += taken;
    }
    units = i;
    return total;
}

void put_utf16(output& out, const char16_t* s, uint32_t units) {
    uint32_t i = 0;
    while (i < units) {
        uint32_t code = s[i++];
        if (is_high_surrogate(code) && i < units && is_low_surrogate(s[i])) {
            // Each half carries ten bits. 0xd83d 0xde00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600,
            // written below as f0 9f 98 80.
            code = 0x10000 + ((code - 0xd800) << 10) + (s[i++] - 0xdc00u);
        } else if (is_high_surrogate(code) || is_low_surrogate(code)) {
            code = 0xfffd;
        }
        char bytes[4];
        uint32_t n;
        if (code < 0x80) {
            bytes[0] = static_cast<char>(code);
            n = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<char>(0xc0 | (code >> 6));
            bytes[1] = static_cast<char>(0x80 | (code & 0x3f));
            n = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<char>(0xe0 | (code >> 12));
            bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            bytes[2] = static_cast<char>(0x80 | (code & 0x3f));
            n = 3;
        } else {
            bytes[0] = static_cast<char>(0xf0 | (code >> 18));
            bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            bytes[3] = static_cast<char>(0x80 | (code & 0x3f));
            n = 4;
        }
        put_character(out, bytes, n);
    }
}

void put_utf16_field(output& out, const directive& d, const char16_t* s, bool use_precision) {
    // The precision counts UTF-8 bytes, not UTF-16 units; a single character ignores it.
    uint32_t limit = use_precision && d.has_precision ? d.precision : 0xffffffffu;
    uint32_t units;
    uint32_t length = measure_utf16(s, limit, units);
    uint32_t pad = d.width > length ? d.width - length : 0;
    if (!(d.flags & flag_left)) put_repeated(out, ' ', pad);
    put_utf16(out, s, units);
    if (d.flags & flag_left) put_repeated(out, ' ', pad);
}

void put_string(output& out, const directive& d, va_list* args) {
    const void* pointer = va_arg(*args, const void*);
    if (pointer == nullptr) {
        // The placeholder is shown whole or not at all: a precision below 6 leaves only the
        // padding.
        bool shown = !d.has_precision || d.precision >= 6;
        put_field(out, d, "(null)", shown ? 6 : 0);
    } else if (d.length == length_l) {
        put_utf16_field(out, d, static_cast<const char16_t*>(pointer), true);
    } else {
        const char* s = static_cast<const char*>(pointer);
        put_field(out, d, s, bounded_length(s, d.has_precision ? d.precision : 0xffffffffu));
    }
}

void put_char(output& out, const directive& d, va_list* args) {
    int32_t argument = va_arg(*args, int32_t);
    if (d.length == length_l) {
        // The closing 0 ends the walk in measure_utf16 and gives it a unit to read after a lone
        // high surrogate. A zero argument thus prints only padding, whereas the narrow form below
        // writes a NUL byte and counts it.
        const char16_t unit[2] = {static_cast<char16_t>(argument), 0};
        put_utf16_field(out, d, unit, false);
    } else {
        char c = static_cast<char>(argument);
        put_field(out, d, &c, 1);
    }
}

// Takes the directive by value, since it fills in default precisions and clears flags for its own
// use.
void put_number(output& out, directive d, char conversion, va_list* args) {
    bool is_signed = conversion == 'd' || conversion == 'i';
    uint64_t value;
    bool negative = false;
    if (conversion == 'p') {
        value = va_arg(*args, uint32_t);
        d.flags &= ~(flag_plus | flag_space);
        // Pointers show at least eight digits. has_precision stays false, so a "0" flag can still
        // widen them.
        if (!d.has_precision) d.precision = 8;
    } else if (is_signed) {
        int64_t v;
        switch (d.length) {
        case length_ll: v = va_arg(*args, long long); break;
        case length_h: v = static_cast<int16_t>(va_arg(*args, int32_t)); break;
        case length_hh: v = static_cast<int8_t>(va_arg(*args, int32_t)); break;
        // Without a qualifier, or with a single "l", the argument is 32 bits wide; only "ll"
        // fetches 64.
        default: v = va_arg(*args, int32_t); break;
        }
        negative = v < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // does not fit in int64_t.
        value = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    } else {
        switch (d.length) {
        case length_ll: value = va_arg(*args, unsigned long long); break;
        case length_h: value = va_arg(*args, uint32_t) & 0xffffu; break;
        case length_hh: value = va_arg(*args, uint32_t) & 0xffu; break;
        default: value = va_arg(*args, uint32_t); break;
        }
    }
    // Makes a plain zero print as "0". With an explicit precision of 0, zero has no digits.
    if (!d.has_precision && conversion != 'p') d.precision = 1;

    // Longest digit string: 22 octal digits of a 64-bit value.
    char scratch[24];
    char* end = scratch + sizeof(scratch);
    uint32_t digits;
    if (conversion == 'o') {
        digits = put_power_of_two_digits(end, value, 3, false);
    } else if (conversion == 'x' || conversion == 'X' || conversion == 'p') {
        digits = put_power_of_two_digits(end, value, 4, conversion != 'X');
    } else {
        put_decimal_digits(end, value);
        digits = decimal_digit_count;
        while (digits != 0 && end[-static_cast<int32_t>(digits)] == '0') --digits;
    }

    char sign = 0;
    if (is_signed) {
        if (negative) sign = '-';
        else if (d.flags & flag_plus) sign = '+';
        else if (d.flags & flag_space) sign = ' ';
    }

    // Digits to print, leading zeros included. It has 64 bits so that adding prefix and sign to a
    // very large precision cannot wrap.
    uint64_t field = d.precision > digits ? d.precision : digits;
    uint32_t prefix = 0;
    if (d.flags & flag_alternate) {
        // Octal gets one extra zero unless the precision already put one in front: 8 prints as
        // "010".
        if (conversion == 'o' && field == digits) ++field;
        if ((conversion == 'x' || conversion == 'X' || conversion == 'p') && field != 0) prefix = 2;
    }
    uint64_t used = field + prefix + (sign ? 1 : 0);
    if ((d.flags & flag_zero) && d.width > used) {
        // Zero padding goes between the sign or prefix and the digits, so it widens the field. For
        // "%08d" and -42, used is 3 and field grows from 2 to 7, which gives "-0000042".
        field += d.width - used;
        used = d.width;
    }
    uint32_t pad = d.width > used ? static_cast<uint32_t>(d.width - used) : 0;

    if (!(d.flags & flag_left)) put_repeated(out, ' ', pad);
    if (sign) put_byte(out, sign);
    if (prefix) {
        put_byte(out, '0');
        put_byte(out, conversion == 'X' ? 'X' : 'x');
    }
    put_repeated(out, '0', static_cast<uint32_t>(field - digits));
    put_bytes(out, end - digits, digits);
    if (d.flags & flag_left) put_repeated(out, ' ', pad);
}

// Formats one directive after its "%"; returns false when the conversion is
// unknown, which ends the text.
bool put_directive(output& out, const char*& format, va_list* args) {
    directive d = {};
    // A "0" is taken as a flag here, before the width is read: in "%08d" the width is 8.
    for (;; ++format) {
        uint32_t flag;
        switch (*format) {
        case '-': flag = flag_left; break;
        case '+': flag = flag_plus; break;
        case ' ': flag = flag_space; break;
        case '#': flag = flag_alternate; break;
        case '0': flag = flag_zero; break;
        default: flag = 0; break;
        }
        if (flag == 0) break;
        d.flags |= flag;
    }

    bool width_argument = *format == '*';
    d.width = read_format_number(format, args);
    // A negative width argument asks for left alignment at its magnitude: -5 acts like "%-5d".
    if (width_argument && static_cast<int32_t>(d.width) < 0) {
        d.flags |= flag_left;
        d.width = 0 - d.width;
    }

    if (*format == '.') {
        ++format;
        bool precision_argument = *format == '*';
        d.precision = read_format_number(format, args);
        // A "." without digits means precision 0, while a negative argument counts as no precision
        // at all.
        d.has_precision = !(precision_argument && static_cast<int32_t>(d.precision) < 0);
    }

    if (*format == 'h') {
        ++format;
        d.length = length_h;
        if (*format == 'h') {
            ++format;
            d.length = length_hh;
        }
    } else if (*format == 'l') {
        ++format;
        d.length = length_l;
        if (*format == 'l') {
            ++format;
            d.length = length_ll;
        }
    }

    // Zero padding gives way to left alignment and to an explicit precision: "%08.3d" prints 5 as
    // five spaces and "005".
    if (d.flags & flag_left) d.flags &= ~flag_zero;
    if (d.has_precision) d.flags &= ~flag_zero;

    char conversion = *format;
    switch (conversion) {
    case 'c': put_char(out, d, args); break;
    case 's': put_string(out, d, args); break;
    case 'd':
    case 'i':
    case 'o':
    case 'p':
    case 'u':
    case 'x':
    case 'X': put_number(out, d, conversion, args); break;
    // Also reached when the format ends inside a directive, so the terminating NUL is never
    // stepped over.
    default: return false;
    }
    ++format;
    return true;
}

}  // namespace

// Returns the length of the full text without its NUL; a result of size or more means it was cut.
// With size 0 the buffer is not touched.
int32_t vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    output out = {buffer, size, 0};
    va_list ap;
    // The helpers need a pointer to a va_list. Where that type is an array, a parameter decays to
    // a pointer and its address has the wrong type; a local copy does not.
    va_copy(ap, args);
    while (*format != '\0') {
        if (*format != '%') {
            put_byte(out, *format++);
        } else if (format[1] == '%') {
            put_byte(out, '%');
            format += 2;
        } else {
            ++format;
            if (!put_directive(out, format, &ap)) break;
        }
    }
    va_end(ap);
    // The terminator goes after the text or, if that was cut, over the last byte: "abcdef" with
    // size 4 leaves "abc" and returns 6.
    if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = '\0';
    return static_cast<int32_t>(out.count);
}

int32_t snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t count = vsnprintf(buffer, size, format, args);
    va_end(args);
    return count;
}

}  // namespace quarn
