// The stub's formatter: the directive table, the storage rule, UTF-16
// conversion and a comparison with the C library over many numbers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "efi_stub/formatter.h"

namespace {

struct formatted {
    std::string text;  // what was stored, up to the NUL
    // What snprintf returned: the length of the whole text, which can be more than was stored.
    int32_t count;
};

template <typename... A>
formatted format(const char* f, A... args) {
    char buffer[512];
    // The fill contains no NUL, so the end of the text has to come from the formatter and not from
    // a buffer that happened to be zero.
    std::memset(buffer, 0x7e, sizeof(buffer));
    int32_t count = quarn::snprintf(buffer, sizeof(buffer), f, args...);
    // The string ends at the first NUL, so a NUL inside the text cannot be checked through this
    // helper.
    return {std::string(buffer), count};
}

struct directive_case {
    const char* what;
    // Filled while the table is being built. The arguments differ in type from row to row, so the
    // finished result is kept and not the arguments.
    formatted got;
    std::string text;
    int32_t count;
};

// "A" and the pair for U+1F600, which is 0x10000 + (0x3d << 10) + 0x200. In UTF-8 that makes 1 + 4
// bytes.
const char16_t smile[] = {0x0041, 0xd83d, 0xde00, 0};
// A high surrogate with no low one after it. It becomes U+FFFD, three bytes, and the "A" behind it
// is kept.
const char16_t lone_high[] = {0xd800, 0x0041, 0};
const char16_t two_e_acute[] = {0x00e9, 0x00e9, 0};

TEST(EfiFormatter, DirectiveTable) {
    // A precision on %ls counts bytes of UTF-8 and never splits a character: 4 leaves room for
    // only the "A" of smile, 5 for all of it. A null string prints as "(null)" only if the
    // precision admits all six characters, otherwise as nothing. A directive that is unknown or
    // unfinished ends the output, and the text before it is kept and counted.
    const directive_case cases[] = {
        {"%5d", format("%5d", -42), "  -42", 5},
        {"%-5d", format("%-5d", -42), "-42  ", 5},
        {"%05d", format("%05d", -42), "-0042", 5},
        {"%-05d", format("%-05d", -42), "-42  ", 5},
        {"%+d", format("%+d", 5), "+5", 2},
        {"% d", format("% d", 5), " 5", 2},
        {"%+ d", format("%+ d", 5), "+5", 2},
        {"%d 0", format("%d", 0), "0", 1},
        {"%.0d 0", format("%.0d", 0), "", 0},
        {"%.0hhu 0", format("%.0hhu", 0), "", 0},
        {"%.0hhu 24", format("%.0hhu", 24), "24", 2},
        {"%#o 8", format("%#o", 8), "010", 3},
        {"%#o 0", format("%#o", 0), "0", 1},
        {"%#.3o", format("%#.3o", 8), "010", 3},
        {"%#x 255", format("%#x", 255), "0xff", 4},
        {"%#x 0", format("%#x", 0), "0x0", 3},
        {"%#X", format("%#X", 255), "0XFF", 4},
        {"%#08x", format("%#08x", 255), "0x0000ff", 8},
        {"%#.0x", format("%#.0x", 0), "", 0},
        {"%p", format("%p", 0x1234u), "00001234", 8},
        {"%#p", format("%#p", 0x1234u), "0x00001234", 10},
        {"%+p", format("%+p", 0xabcdef01u), "abcdef01", 8},
        {"%llu", format("%llu", ~0ull), "18446744073709551615", 20},
        {"%lld", format("%lld", INT64_MIN), "-9223372036854775808", 20},
        {"%llo", format("%llo", ~0ull), "1777777777777777777777", 22},
        {"%hhu", format("%hhu", 0x1ff), "255", 3},
        {"%hhd", format("%hhd", 0xff), "-1", 2},
        {"%hd", format("%hd", 0x18000), "-32768", 6},
        {"%lx", format("%lx", 0x80000002u), "80000002", 8},
        {"%u", format("%u", 4294967295u), "4294967295", 10},
        {"%s null", format("%s", static_cast<const char*>(nullptr)), "(null)", 6},
        {"%.5s null", format("%.5s", static_cast<const char*>(nullptr)), "", 0},
        {"%.6s null", format("%.6s", static_cast<const char*>(nullptr)), "(null)", 6},
        {"%.5ls null", format("%.5ls", static_cast<const char16_t*>(nullptr)), "", 0},
        {"%5s", format("%5s", "ab"), "   ab", 5},
        {"%05s", format("%05s", "ab"), "   ab", 5},
        {"%-4s|", format("%-4s|", "ab"), "ab  |", 5},
        {"%.1s", format("%.1s", "ab"), "a", 1},
        {"%3c", format("%3c", 'z'), "  z", 3},
        {"%*d", format("%*d", -4, 7), "7   ", 4},
        {"%*d wide", format("%*d", 4, 7), "   7", 4},
        {"%.*d", format("%.*d", -1, 7), "7", 1},
        {"%.*d 3", format("%.*d", 3, 7), "007", 3},
        {"ab%qcd", format("ab%qcd"), "ab", 2},
        {"ab%5%cd", format("ab%5%cd"), "ab", 2},
        {"trailing %", format("ab%"), "ab", 2},
        {"%%", format("100%%"), "100%", 4},
        {"%ls pair", format("%ls", smile), "A\xf0\x9f\x98\x80", 5},
        {"%.4ls", format("%.4ls", smile), "A", 1},
        {"%.5ls", format("%.5ls", smile), "A\xf0\x9f\x98\x80", 5},
        {"%ls lone", format("%ls", lone_high), "\xef\xbf\xbd" "A", 4},
        {"%.3ls lone", format("%.3ls", lone_high), "", 0},
        {"%lc high", format("%lc", 0xd800), "\xef\xbf\xbd", 3},
        {"%lc low", format("%lc", 0xdc00), "\xef\xbf\xbd", 3},
        {"%lc 0", format("%lc", 0), "", 0},
        {"%lc", format("%lc", 0x20ac), "\xe2\x82\xac", 3},
        {"%.3ls", format("%.3ls", two_e_acute), "\xc3\xa9", 2},
        {"%-6ls|", format("%-6ls|", two_e_acute), "\xc3\xa9\xc3\xa9  |", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.text, c.text) << c.what;
        EXPECT_EQ(c.got.count, c.count) << c.what;
    }
}

TEST(EfiFormatter, CharacterZeroIsStoredAndCounted) {
    char buffer[8];
    std::memset(buffer, 0x7e, sizeof(buffer));
    // A zero given to %c is a character like any other, whereas %lc with zero adds nothing.
    EXPECT_EQ(quarn::snprintf(buffer, sizeof(buffer), "a%cb", 0), 3);
    // Compares four bytes, the NUL in the middle and the one at the end; a string comparison would
    // stop at the first.
    EXPECT_EQ(0, std::memcmp(buffer, "a\0b\0", 4));
}

// The first min(count, size - 1) bytes of the text, a NUL, and nothing
// written beyond size, for every size from 0 on.
TEST(EfiFormatter, StorageRuleForEverySize) {
    const std::string full = "x=-00042|  abc|ff";
    // The text has 17 bytes. Size 17 cuts its last one, 18 is an exact fit with the NUL, and 19
    // leaves a byte to spare.
    for (uint32_t size = 0; size <= full.size() + 2; ++size) {
        // The buffer is at least six bytes longer than the largest size passed, so a write past
        // the end shows up as a changed fill byte.
        std::vector<char> buffer(full.size() + 8, '\x7e');
        int32_t count = quarn::snprintf(buffer.data(), size, "x=%06d|%5s|%x", -42, "abc", 255);
        EXPECT_EQ(count, static_cast<int32_t>(full.size()));
        // Size 0 must not even store a NUL. It also has to leave the loop here, because size - 1
        // is unsigned and would wrap.
        if (size == 0) {
            EXPECT_EQ(buffer[0], '\x7e');
            continue;
        }
        size_t stored = std::min<size_t>(full.size(), size - 1);
        EXPECT_EQ(std::string(buffer.data(), stored), full.substr(0, stored)) << size;
        EXPECT_EQ(buffer[stored], '\0') << size;
        for (size_t i = size; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '\x7e') << size;
    }
}

TEST(EfiFormatter, CutUtf16TextEndsOnWholeCharacters) {
    const char16_t text[] = {0x0061, 0x00e9, 0};
    // The text takes 1 + 2 bytes. With size 3 there are two bytes before the NUL, enough for "a"
    // and half of the next character, so only "a" is stored. The count is 3 every time.
    const struct {
        uint32_t size;
        std::string stored;
    } cases[] = {{2, "a"}, {3, "a"}, {4, "a\xc3\xa9"}};
    for (const auto& c : cases) {
        char buffer[8];
        std::memset(buffer, 0x7e, sizeof(buffer));
        EXPECT_EQ(quarn::snprintf(buffer, c.size, "%ls", text), 3);
        EXPECT_EQ(std::string(buffer), c.stored) << c.size;
        for (size_t i = c.size; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], '\x7e');
    }
    char untouched = '\x7e';
    EXPECT_EQ(quarn::snprintf(&untouched, 0, "%ls", text), 3);
    EXPECT_EQ(untouched, '\x7e');

    // A pair cut at the end of a longer line, as in a console line.
    char buffer[6];
    // Five bytes are free before the NUL. "abA" leaves two of them, too few for the four-byte
    // character, which is dropped whole but still counted: 2 + 1 + 4 is 7.
    EXPECT_EQ(quarn::snprintf(buffer, sizeof(buffer), "ab%ls", smile), 7);
    EXPECT_STREQ(buffer, "abA");
}

TEST(EfiFormatter, HugeWidthCountsWithoutWritingPastTheBuffer) {
    char buffer[4];
    // All 99999999 spaces and the digit are counted, while only three spaces and the NUL are
    // stored.
    EXPECT_EQ(quarn::snprintf(buffer, sizeof(buffer), "%100000000d", 1), 100000000);
    EXPECT_STREQ(buffer, "   ");
}

// Where the formatter's rules agree with C's (no "#" on a zero, no %p, "ll"
// for every argument), the text must be the C library's.
TEST(EfiFormatter, NumbersMatchTheCLibrary) {
    std::vector<uint64_t> values = {0, 1, 9, 10, 9999, 10000, 65535, 65536, 99999999, 100000000,
                                    0xffffffffull, 0x100000000ull, 9999999999999999ull,
                                    10000000000000000ull, 0x7fffffffffffffffull,
                                    0x8000000000000000ull, ~0ull};
    // Each power of two and the number just below it, where binary, octal and hex numbers gain a
    // digit.
    for (int shift = 0; shift < 64; ++shift) {
        values.push_back(1ull << shift);
        values.push_back((1ull << shift) - 1);
    }
    std::mt19937_64 random(4);
    // The second draw shifts by 0 to 63 bits, so short numbers turn up as well as long ones. The
    // seed is fixed, so a failure can be repeated.
    for (int i = 0; i < 300; ++i) values.push_back(random() >> (random() % 64));

    const char* flag_sets[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "#", "#0", "-#"};
    const char* widths[] = {"", "1", "7", "25"};
    // 22 is the number of octal digits in the largest 64-bit value. With width 25 as the other
    // extreme, no result comes near the 64 bytes of the buffers, so nothing is cut.
    const char* precisions[] = {"", ".0", ".1", ".5", ".22"};
    const char conversions[] = {'d', 'u', 'o', 'x', 'X'};
    for (uint64_t value : values) {
        for (const char* flags : flag_sets) {
            for (const char* width : widths) {
                for (const char* precision : precisions) {
                    for (char conversion : conversions) {
                        bool hex = conversion == 'x' || conversion == 'X';
                        // Here the two differ: for a zero with "#" this formatter writes "0x0" and
                        // the C library "0".
                        if (std::strchr(flags, '#') && hex && value == 0) continue;
                        // With "d" the same 64 bits are read as signed, so values from 2^63 up are
                        // compared as negative numbers.
                        std::string f = std::string("%") + flags + width + precision + "ll" + conversion;
                        char ours[64];
                        char theirs[64];
                        int32_t n = quarn::snprintf(ours, sizeof(ours), f.c_str(), value);
                        int m = std::snprintf(theirs, sizeof(theirs), f.c_str(), value);
                        // Stops at the first mismatch; with 1100 directives tried per value, going
                        // on would bury it.
                        ASSERT_EQ(n, m) << f << " " << value;
                        ASSERT_STREQ(ours, theirs) << f << " " << value;
                    }
                }
            }
        }
    }
}

}  // namespace
