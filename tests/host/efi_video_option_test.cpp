// The "video=efifb:" grammar and what each item writes into video_request.
#include <gtest/gtest.h>

#include "efi_stub/globals.h"
#include "efi_stub/video_option.h"
#include "tests/fake_firmware/stub_globals.h"

namespace quarn {

// Compares field by field, so a field added to the record must be added here and in the printer
// below, or the tests will not see it change. Both operators sit in namespace quarn, where
// argument-dependent lookup finds them from inside gtest.
bool operator==(const video_request_record& a, const video_request_record& b) {
    return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
           a.pixel_format == b.pixel_format && a.depth == b.depth;
}

std::ostream& operator<<(std::ostream& os, const video_request_record& r) {
    // The plus promotes depth to int, so that it prints as a number even if its type is a
    // character type.
    return os << "{kind " << r.kind << ", " << r.mode_or_width << ", " << r.height << ", format "
              << r.pixel_format << ", depth " << +r.depth << "}";
}

}  // namespace quarn

namespace {

using quarn::video_request_record;

// Start from values no item writes, so that what an item leaves alone shows.
constexpr video_request_record before = {9, 111, 222, 7, 33};

// Rows that expect `before` are rejected items. Numbers wrap: 4294967297 leaves 1 in 32 bits and
// depth 300 leaves 44 in 8. Mode numbers follow C prefixes, so 010 is 8 and 08 is rejected. An
// unknown or empty item does not stop the ones after it, and a mode item keeps the height, format
// and depth of an earlier resolution.
TEST(EfiVideoOption, Items) {
    const struct {
        const char* text;
        video_request_record after;
    } cases[] = {
        {"", before},
        {"list", {4, 111, 222, 7, 33}},
        {"auto,list", {4, 111, 222, 7, 33}},
        {"list,auto", {3, 111, 222, 7, 33}},
        {"1024x768", {2, 1024, 768, -1, 0}},
        {"1024x768-bgr", {2, 1024, 768, 1, 0}},
        {"1024x768-rgb", {2, 1024, 768, 0, 0}},
        {"800x600-32", {2, 800, 600, -1, 32}},
        {"800x600-300", {2, 800, 600, -1, 44}},
        {"4294967297x1", {2, 1, 1, -1, 0}},
        {"1024X768", before},
        {"1024x", before},
        {"1024x768-", before},
        {"1024x768-foo", before},
        {"1024x768-rgbx", before},
        {"x768", before},
        {"mode=12", {1, 12, 222, 7, 33}},
        {"mode=0x1f", {1, 31, 222, 7, 33}},
        {"mode=0X1F", {1, 31, 222, 7, 33}},
        {"mode=010", {1, 8, 222, 7, 33}},
        {"mode=", {1, 0, 222, 7, 33}},
        {"mode=,", {1, 0, 222, 7, 33}},
        {"mode=08", before},
        {"mode=0x", before},
        {"mode=12a", before},
        {"mode=3x4", before},
        {"mode=-1", before},
        {"autox", before},
        {"listing", before},
        {"foo", before},
        {"foo,auto", {3, 111, 222, 7, 33}},
        {"auto,,list", {4, 111, 222, 7, 33}},
        {"auto,", {3, 111, 222, 7, 33}},
        {"1024x768-rgb,mode=2", {1, 2, 768, 0, 0}},
    };
    for (const auto& c : cases) {
        quarn::fake::stub_globals_snapshot restore;
        // Set again for each row, since a rejected item must leave exactly these values.
        quarn::video_request = before;
        quarn::parse_video_option(c.text);
        EXPECT_EQ(quarn::video_request, c.after) << c.text;
    }
}

// Two separate calls act like one comma list: the kind 3 written by "auto" is replaced by 1.
TEST(EfiVideoOption, LaterOptionOverridesEarlier) {
    quarn::fake::stub_globals_snapshot restore;
    quarn::parse_video_option("auto");
    quarn::parse_video_option("mode=1");
    EXPECT_EQ(quarn::video_request.kind, 1u);
    EXPECT_EQ(quarn::video_request.mode_or_width, 1u);
}

}  // namespace
