// The command line: conversion of the load options, the 1023-byte cut,
// argument splitting and quoting, and the options the stub acts on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "efi_stub/command_line.h"
#include "efi_stub/globals.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"

namespace {

using quarn::fake::fake_firmware;
using quarn::fake::fake_tcg2;
using quarn::fake::service;

// Bytes as UTF-16 units of the same values (Latin-1).
std::u16string latin1(const std::string& text) {
    std::u16string units;
    // Going through unsigned char keeps a byte above 0x7f from being sign-extended where char is
    // signed: "\xa0" must become the unit 0x00a0, not 0xffa0.
    for (unsigned char c : text) units += static_cast<char16_t>(c);
    return units;
}

struct converted {
    std::string line;  // null pointer: "<null>"
    int32_t size;
};

converted convert(fake_firmware& fw) {
    // A returned size counts the NUL and so is at least 1. The -7 can survive only if the
    // conversion never stored a size, which the refused allocation below relies on.
    int32_t size = -7;
    char* line = quarn::convert_load_options(fw.loaded_image(), &size);
    // The text is copied out, but the pool block behind it is not freed here, so a test can still
    // find it among the live blocks.
    return {line ? std::string(line) : "<null>", size};
}

TEST(EfiLoadOptions, Conversion) {
    // Units are spelled as arrays because a string literal cannot name a lone surrogate. Their
    // lengths are passed explicitly below, so the unit after the embedded 0 is really part of the
    // options.
    const char16_t lone_high_last[] = {u'a', 0xd800};
    // 0xd83d and 0xde00 combine to 0x10000 + (0x3d << 10) + 0x200 = U+1F600, which is f0 9f 98 80
    // in UTF-8. A lone low surrogate is expected as U+FFFD instead, ef bf bd.
    const char16_t pair[] = {u'x', 0xd83d, 0xde00};
    const char16_t lone_low[] = {0xdc00, u'y'};
    const char16_t with_nul[] = {u'a', u'b', 0, u'c'};
    const struct {
        const char* what;
        std::u16string options;
        std::string line;
    } cases[] = {
        {"empty", u"", ""},
        {"line feed ends", u"quiet initrd=\\a.img\nmore text", "quiet initrd=\\a.img"},
        {"NUL ends", std::u16string(with_nul, 4), "ab"},
        {"lone high surrogate last is dropped", std::u16string(lone_high_last, 2), "a"},
        {"pair", std::u16string(pair, 3), "x\xf0\x9f\x98\x80"},
        {"lone low surrogate", std::u16string(lone_low, 2), "\xef\xbf\xbdy"},
        {"Latin-1 and BMP", u"\u00e9=\u20ac", "\xc3\xa9=\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        fw.set_load_options(c.options);
        converted got = convert(fw);
        EXPECT_EQ(got.line, c.line) << c.what;
        EXPECT_EQ(got.size, static_cast<int32_t>(c.line.size() + 1)) << c.what;
        EXPECT_EQ(fw.console_text(), "") << c.what;
        auto live = fw.live_pool();
        // One block may remain, the line itself, sized for its text and NUL: "ab" takes 3 bytes
        // although four units were passed in.
        ASSERT_EQ(live.size(), 1u) << c.what;
        EXPECT_EQ(live[0].size, c.line.size() + 1) << c.what;
        EXPECT_EQ(live[0].type, EfiLoaderData);
    }
}

TEST(EfiLoadOptions, NoOptionsAreNotMeasured) {
    for (bool null_pointer : {true, false}) {
        fake_firmware fw;
        fake_tcg2 tcg2(fw);
        fw.set_load_options(u"quiet");
        // Each round clears one of the two fields and leaves the other as set, so a null pointer
        // and a zero size must each be enough to mean "no options". The result is still an
        // allocated-style empty line of size 1, and the TCG2 protocol is not even looked up.
        if (null_pointer) {
            fw.loaded_image()->LoadOptions = nullptr;
        } else {
            fw.loaded_image()->LoadOptionsSize = 0;
        }
        converted got = convert(fw);
        EXPECT_EQ(got.line, "");
        EXPECT_EQ(got.size, 1);
        EXPECT_TRUE(tcg2.events().empty());
        EXPECT_EQ(fw.calls(service::LocateProtocol), 0u);
    }
}

TEST(EfiLoadOptions, OddSizeIgnoresTheLastByte) {
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    fw.set_load_options(u"abc");
    // Five bytes hold the units of "a" and "b" and half of "c", so 5 / 2 = 2 units are converted.
    fw.loaded_image()->LoadOptionsSize = 5;
    EXPECT_EQ(convert(fw).line, "ab");
    ASSERT_EQ(tcg2.events().size(), 1u);
    EXPECT_EQ(tcg2.events()[0].data_length, 5u);  // the raw size is measured
}

TEST(EfiLoadOptions, RawOptionsAreMeasuredBeforeConversion) {
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    std::u16string options = u"quiet\nsecond line";
    fw.set_load_options(options);
    // With every allocation refused, the measurement fails first and the conversion still goes on
    // to ask for its line. The count of two calls below shows that a failed measurement does not
    // end the conversion by itself.
    fw.fail_every_call(service::AllocatePool, EFI_OUT_OF_RESOURCES);
    converted refused = convert(fw);
    EXPECT_EQ(refused.line, "<null>");
    EXPECT_EQ(refused.size, -7);  // out size untouched
    EXPECT_EQ(fw.calls(service::AllocatePool), 2u);  // the event record, then the line
    EXPECT_TRUE(tcg2.events().empty());

    fw.stop_failing(service::AllocatePool);
    EXPECT_EQ(convert(fw).line, "quiet");
    ASSERT_EQ(tcg2.events().size(), 1u);
    const auto& event = tcg2.events()[0];
    // The event must point at the firmware's own options, not at a converted copy. It covers all
    // 17 units, 34 bytes, although the line handed back ends at the line feed.
    EXPECT_EQ(event.data_address, reinterpret_cast<uintptr_t>(fw.loaded_image()->LoadOptions));
    EXPECT_EQ(event.measured.size(), options.size() * 2);
    EXPECT_EQ(0, std::memcmp(event.measured.data(), options.data(), options.size() * 2));
}

TEST(EfiLoadOptions, LongTextIsCutAtWhitespaceOutsideQuotes) {
    std::string words;
    while (words.size() < 1100) words += "opt" + std::to_string(words.size()) + " ";
    // Finds the last space at or before offset 1023. Here it is the one at offset 1018, after
    // "opt1011", so 1018 bytes remain.
    size_t last_space = words.rfind(' ', 1023);
    std::string space_at_1023 = std::string(1023, 'a') + " tail";
    // The space at offset 601 lies inside the quotes, and the closing quote at offset 1202 is
    // beyond the limit. No place to cut is left, and the expected line is empty.
    std::string quoted = "\"" + std::string(600, 'q') + " " + std::string(600, 'q') + "\" x";
    const struct {
        const char* what;
        std::string text;
        std::string line;
        // Null stands for the truncation message with the line's own length, and "" for a silent
        // console. Only the text of exactly 1023 bytes fits with its NUL in 1024 and expects
        // silence.
        const char* error;
    } cases[] = {
        {"cut before the last space in 1024 bytes", words, words.substr(0, last_space), nullptr},
        {"space at offset 1023", space_at_1023, std::string(1023, 'a'), nullptr},
        {"the character that reaches 1024 bytes ends the walk", "w " + std::string(1022, 'a') + " z",
         "w", nullptr},
        {"exactly 1023 bytes", std::string(1023, 'b'), std::string(1023, 'b'), ""},
        {"no whitespace", std::string(1100, 'c'), "", nullptr},
        {"spaces only inside quotes", quoted, "", nullptr},
        {"a tab is whitespace", std::string(1000, 'd') + "\t" + std::string(100, 'e'),
         std::string(1000, 'd'), nullptr},
        {"U+00A0 is not", std::string(1000, 'd') + "\xa0" + std::string(100, 'e'), "", nullptr},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        fw.set_load_options(latin1(c.text));
        converted got = convert(fw);
        EXPECT_EQ(got.line, c.line) << c.what;
        EXPECT_EQ(got.size, static_cast<int32_t>(c.line.size() + 1)) << c.what;
        std::string expected_error =
            c.error ? c.error
                    : "EFI stub: ERROR: Command line is too long: truncated to " +
                          std::to_string(c.line.size()) + " bytes\r\n";
        EXPECT_EQ(fw.console_text(), expected_error) << c.what;
    }
}

TEST(EfiLoadOptions, CutCountsMultiByteCharacters) {
    // 3 + 511 x 2 bytes: the last character takes the count from 1023 to 1025.
    std::u16string text = u"ab " + std::u16string(511, u'\u00e9');
    // The text has just 514 units, so a limit counted in units would let it pass. Counted in UTF-8
    // bytes it is 1025 long, and the cut falls back to the space at offset 2.
    fake_firmware fw;
    fw.set_load_options(text);
    EXPECT_EQ(convert(fw).line, "ab");
    EXPECT_NE(fw.console_text().find("truncated to 2 bytes"), std::string::npos);
}

struct stub_options {
    uint8_t novamap;
    uint8_t noinitrd;
    uint8_t disable_pci_dma;
    int32_t log_level;
    uint32_t video_kind;
    bool operator==(const stub_options&) const = default;
};

std::ostream& operator<<(std::ostream& os, const stub_options& o) {
    // The unary plus promotes the uint8_t flags to int; without it the stream would print them as
    // raw characters.
    return os << "{novamap " << +o.novamap << ", noinitrd " << +o.noinitrd << ", pci " << +o.disable_pci_dma
              << ", level " << o.log_level << ", video " << o.video_kind << "}";
}

stub_options current_options() {
    // The values are matched to the fields by position, so this order must follow the struct's.
    // Swapping two of the byte flags would still compile.
    return {quarn::novamap_flag, quarn::noinitrd_flag, quarn::disable_pci_dma_flag,
            quarn::console_log_level, quarn::video_request.kind};
}

// Options take effect from left to right: "efi=debug quiet" ends at level 4, "quiet efi=debug" at
// 10. A bare "--" ends the parsing, while "--=x" is an ordinary argument. Of two contradicting
// words in one efi= list neither order sets the PCI flag.
TEST(EfiCommandLine, OptionsActedOn) {
    const stub_options start = {0, 0, 0, 7, 0};
    const struct {
        std::string line;
        stub_options after;
    } cases[] = {
        {"", start},
        {"root=/dev/sda quiet", {0, 0, 0, 4, 0}},
        {"quiet=0 noinitrd=1", {0, 1, 0, 4, 0}},
        {"efi=novamap,debug", {1, 0, 0, 10, 0}},
        {"efi=debug quiet", {0, 0, 0, 4, 0}},
        {"quiet efi=debug", {0, 0, 0, 10, 0}},
        {"efi=novamapx efi=xnovamap", start},
        {"efi=\"novamap, debug\"", {1, 0, 0, 7, 0}},
        {"efi=", start},
        {"efi novamap", start},
        {"EFI=novamap Quiet", start},
        {"efi=disable_early_pci_dma,no_disable_early_pci_dma", start},
        {"efi=no_disable_early_pci_dma,disable_early_pci_dma", start},
        {"efi=disable_early_pci_dma efi=novamap", {1, 0, 1, 7, 0}},
        {"quiet -- noinitrd efi=novamap", {0, 0, 0, 4, 0}},
        {"--=x noinitrd", {0, 1, 0, 7, 0}},
        {"video=efifb:list", {0, 0, 0, 7, 4}},
        {"video=efifb:auto video=efifb:list", {0, 0, 0, 7, 4}},
        {"video=vesafb:list video video=efifb", start},
        {"\xa0quiet\xa0noinitrd\t\n", {0, 1, 0, 4, 0}},
        {"\"quiet\" \"noinitrd", {0, 1, 0, 4, 0}},
        {"a=\"unclosed quiet", start},
        {std::string(1020, 'x') + " quiet", start},
        {std::string(1016, 'x') + " quiet", {0, 0, 0, 4, 0}},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        EXPECT_EQ(quarn::parse_command_line_options(c.line.c_str()), EFI_SUCCESS) << c.line;
        EXPECT_EQ(current_options(), c.after) << c.line;
        EXPECT_TRUE(fw.live_pool().empty()) << c.line;
        ASSERT_EQ(fw.pool_history().size(), 1u);
        // The working copy holds at most 1023 bytes and a NUL. After 1020 characters and a space
        // just "qu" of "quiet" fits, so the option is lost; after 1016 the whole word ends at byte
        // 1022 and counts.
        EXPECT_EQ(fw.pool_history()[0].size, std::min<size_t>(c.line.size(), 1023) + 1);
    }
}

TEST(EfiCommandLine, NullLineAndRefusedWorkingCopy) {
    fake_firmware fw;
    EXPECT_EQ(quarn::parse_command_line_options(nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.calls(service::AllocatePool), 0u);

    // A refused working copy must leave every option at its starting value, and there is no block
    // to give back.
    fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(quarn::parse_command_line_options("quiet noinitrd"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(current_options(), (stub_options{0, 0, 0, 7, 0}));
    EXPECT_EQ(fw.calls(service::FreePool), 0u);
}

// A first "=" is part of the name, so "=x" has no value and "==x" is "=" with value "x". A closing
// quote is removed at the argument's end but kept in the middle, as in a="b c"d.
TEST(EfiCommandLine, ArgumentSplitting) {
    const struct {
        std::string line;
        const char* name;
        const char* value;  // null: no value
        const char* rest;
    } cases[] = {
        {"a=b c", "a", "b", "c"},
        {"name", "name", nullptr, ""},
        {"\"a=b c\"", "a", "b c", ""},
        {"a=\"b c\"", "a", "b c", ""},
        {"a=\"b c\"d", "a", "b c\"d", ""},
        {"=x", "=x", nullptr, ""},
        {"==x", "=", "x", ""},
        {"a=b=c", "a", "b=c", ""},
        {"a=", "a", "", ""},
        {"a=\"", "a", "", ""},
        {"\"", "", nullptr, ""},
        {"\"\" next", "", nullptr, "next"},
        {"x\"y z\"w tail", "x\"y z\"w", nullptr, "tail"},
        {"a=\"unclosed b c", "a", "unclosed b c", ""},
        {"k=v \t\xa0  next", "k", "v", "next"},
        {"k=v   ", "k", "v", ""},
    };
    for (const auto& c : cases) {
        // The splitter takes a writable buffer and returns pointers into it, so each case works on
        // its own copy, which must outlive the checks.
        std::string copy = c.line;
        char* name = nullptr;
        // Starting from a non-null pointer proves that the splitter itself stores null for an
        // argument without "=". That differs from "a=", whose value is an empty string.
        char* value = reinterpret_cast<char*>(1);
        char* rest = quarn::next_command_line_argument(copy.data(), &name, &value);
        EXPECT_STREQ(name, c.name) << c.line;
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr) << c.line;
        } else {
            EXPECT_STREQ(value, c.value) << c.line;
        }
        EXPECT_STREQ(rest, c.rest) << c.line;
        // At the end of the line rest may point at the terminating NUL, but not beyond it.
        EXPECT_LE(rest, copy.data() + copy.size());
    }
}

// A word must fill the whole space between commas, and blanks are not trimmed: the second word of
// "novamap, debug" is " debug". This is why the quoted efi= list above sets novamap but leaves the
// level at 7.
TEST(EfiCommandLine, OptionListContains) {
    const struct {
        const char* list;
        const char* word;
        int found;
    } cases[] = {
        {"novamap", "novamap", 1},     {"debug,novamap", "novamap", 1},
        {"novamap,debug", "novamap", 1}, {"novamapx", "novamap", 0},
        {"xnovamap", "novamap", 0},    {"novamap, debug", "debug", 0},
        {" novamap", "novamap", 0},    {"", "novamap", 0},
        {"a,,novamap", "novamap", 1},  {"nova", "novamap", 0},
        {"novamap,", "novamap", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::option_list_contains(c.list, c.word), c.found) << c.list << " / " << c.word;
    }
}

}  // namespace
