// Console lines: levels and prefix, the 256-byte line, UTF-8 to UTF-16 and
// the pieces handed to the firmware.
#include <gtest/gtest.h>

#include <string>

#include "efi_stub/console.h"
#include "efi_stub/globals.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace {

using quarn::fake::fake_firmware;
using quarn::fake::service;

// A line prints when the log level is above its own level: the warning needs more than 4, the info
// line more than 6 and the debug line more than 7. The plain line carries no level, so it prints
// at all three settings and without the prefix.
TEST(EfiConsole, LevelsAgainstLogLevel) {
    const char* error = error_line("ERROR: e\n");
    const char* warning = warning_line("WARNING: w\n");
    const char* info = info_line("i\n");
    const char* debug = debug_line("DEBUG: d\n");
    const char* plain = "Available graphics modes are 0-%u\n";
    const struct {
        int32_t log_level;
        std::string printed;
    } cases[] = {
        {7, "EFI stub: ERROR: e\r\nEFI stub: WARNING: w\r\nEFI stub: i\r\nAvailable graphics modes are 0-3\r\n"},
        {4, "EFI stub: ERROR: e\r\nAvailable graphics modes are 0-3\r\n"},
        {10, "EFI stub: ERROR: e\r\nEFI stub: WARNING: w\r\nEFI stub: i\r\nEFI stub: DEBUG: d\r\n"
             "Available graphics modes are 0-3\r\n"},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        quarn::console_log_level = c.log_level;
        int32_t results[] = {quarn::console_printf(error), quarn::console_printf(warning),
                             quarn::console_printf(info), quarn::console_printf(debug),
                             quarn::console_printf(plain, 3u)};
        EXPECT_EQ(fw.console_text(), c.printed) << c.log_level;
        // The result counts the formatted text without marker, prefix or added carriage return:
        // "ERROR: e" and its newline make 9. A suppressed line answers 0.
        EXPECT_EQ(results[0], 9);
        EXPECT_EQ(results[1], c.log_level > 4 ? 11 : 0);
        EXPECT_EQ(results[2], c.log_level > 6 ? 2 : 0);
        EXPECT_EQ(results[3], c.log_level > 7 ? 9 : 0);
        EXPECT_EQ(results[4], 33);
    }
}

// The marker is split from the text because a hex escape would swallow a following "c" or digit.
// With "c" the line prints without a prefix, and with "5" it is held back at log level 4. "8" is
// not taken as a level, so both marker bytes stay in the text and count towards the 8.
TEST(EfiConsole, MarkerVariants) {
    fake_firmware fw;
    quarn::console_log_level = 4;
    EXPECT_EQ(quarn::console_printf("\x01" "cno level\n"), 9);
    EXPECT_EQ(quarn::console_printf("\x01" "0level zero\n"), 11);
    EXPECT_EQ(quarn::console_printf("\x01" "5level five\n"), 0);
    EXPECT_EQ(quarn::console_printf("\x01" "8whole\n"), 8);
    EXPECT_EQ(fw.console_text(), "no level\r\nEFI stub: level zero\r\n\x01" "8whole\r\n");
}

TEST(EfiConsole, PrefixTextAndNoticeAreSeparateWrites) {
    fake_firmware fw;
    // 255 characters and the terminating NUL exactly fill the 256-byte line.
    std::string fits(255, 'a');
    EXPECT_EQ(quarn::console_printf(info_line("%s"), fits.c_str()), 255);
    ASSERT_EQ(fw.console_writes().size(), 4u);  // prefix, then 126 + 126 + 3 units
    EXPECT_EQ(fw.console_writes()[0], u"EFI stub: ");
    EXPECT_EQ(fw.console_text(), "EFI stub: " + fits);

    fw.clear_console();
    // One character more no longer fits: the first 255 are printed, the notice follows as a write
    // of its own, and the result is -1 instead of a length.
    std::string too_long(256, 'b');
    EXPECT_EQ(quarn::console_printf("%s", too_long.c_str()), -1);
    EXPECT_EQ(fw.console_text(), std::string(255, 'b') + "[Message truncated]\r\n");
    EXPECT_EQ(fw.console_writes().back(), u"[Message truncated]\r\n");
}

TEST(EfiConsole, PrintsWhileAllocationsFail) {
    fake_firmware fw;
    fw.fail_every_call(service::AllocatePool, EFI_OUT_OF_RESOURCES);
    fw.fail_every_call(service::AllocatePages, EFI_OUT_OF_RESOURCES);
    quarn::console_printf(error_line("ERROR: Failed to allocate memreserve entry!\n"));
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memreserve entry!\r\n");
    // Zero calls is stricter than surviving the failure: printing must not even try to allocate,
    // since this very line reports a failed allocation.
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);
    EXPECT_EQ(fw.calls(service::AllocatePages), 0u);
}

TEST(EfiConsole, OutputStringStatusIsIgnored) {
    fake_firmware fw;
    // The first OutputString call carries the prefix. Its error neither stops the text that
    // follows nor changes the result of 4 for "x5y" and its newline.
    fw.fail_call(service::OutputString, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(quarn::console_printf(info_line("x%dy\n"), 5), 4);
    EXPECT_EQ(fw.calls(service::OutputString), 2u);
    EXPECT_EQ(fw.console_text(), "x5y\r\n");  // the refused prefix is not recorded
}

// A system table without console output: the lines go nowhere, and
// console_printf answers as if they had been written.
TEST(EfiConsole, WithoutConsoleOutputNothingIsWritten) {
    fake_firmware fw;
    fw.system_table()->ConOut = nullptr;
    EXPECT_EQ(quarn::console_printf(info_line("x%dy\n"), 5), 4);
    EXPECT_EQ(quarn::console_printf("%s", std::string(300, 'b').c_str()), -1);
    quarn::console_puts("  * = current mode\n");
    EXPECT_EQ(fw.calls(service::OutputString), 0u);
}

// Bytes that do not form a valid sequence come out one by one, each as the unit of the same value.
// That covers cut-off, overlong, surrogate and out-of-range forms. A valid four-byte sequence
// becomes a pair: U+1F600 less 0x10000 is 0xf600, giving 0xd83d and 0xde00.
TEST(EfiConsole, Utf8ToUtf16) {
    const struct {
        const char* bytes;
        std::u16string units;
    } cases[] = {
        {"a\nb", u"a\r\nb"},
        {"\xc3\xa9", u"\u00e9"},
        {"x\xc3", u"x\u00c3"},
        {"\xc3(", u"\u00c3("},
        {"\xe0\x80\x80", u"\u00e0\u0080\u0080"},
        {"\xc0\xaf", u"\u00c0\u00af"},
        {"\xed\xa0\x80", u"\u00ed\u00a0\u0080"},
        {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        {"\xf4\x90\x80\x80", u"\u00f4\u0090\u0080\u0080"},
        {"\xf8\x88\x80\x80\x80", u"\u00f8\u0088\u0080\u0080\u0080"},
        {"\xff\x80", u"\u00ff\u0080"},
        {"\xe2\x82\xac\xe2\x82", u"\u20ac\u00e2\u0082"},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        quarn::console_puts(c.bytes);
        EXPECT_EQ(fw.console_utf16(), c.units) << c.bytes;
    }
}

// A piece is closed once it holds 126 units, and the 127th place lets a two-unit character finish.
// After 125 letters a newline still fits as CR LF, making 127; after 126 letters it moves whole to
// the next piece, so no pair is split. Empty text causes no write.
TEST(EfiConsole, PiecesOfAtMost127Units) {
    const struct {
        std::string text;
        std::vector<size_t> pieces;
    } cases[] = {
        {"", {}},
        {std::string(300, 'p'), {126, 126, 48}},
        {std::string(125, 'p') + "\n", {127}},
        {std::string(125, 'p') + "\xf0\x9f\x98\x80" + "q", {127, 1}},
        {std::string(126, 'p') + "\n", {126, 2}},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        quarn::console_puts(c.text.c_str());
        std::vector<size_t> pieces;
        for (const auto& w : fw.console_writes()) pieces.push_back(w.size());
        EXPECT_EQ(pieces, c.pieces) << c.text.size();
    }
}

}  // namespace
