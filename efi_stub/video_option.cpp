#include "efi_stub/video_option.h"

#include "runtime/string.h"

namespace quarn {
namespace {

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_item(char c) { return c == '\0' || c == ','; }

bool starts_with(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Value of a digit character in bases up to 16, or 16 for any other byte.
uint32_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 16;
}

// Reads digits below base from text; no digit gives 0 and moves nothing.
// The value wraps at 64 bits.
uint64_t read_number(const char*& text, uint32_t base) {
    uint64_t value = 0;
    while (digit_value(*text) < base) {
        value = value * base + digit_value(*text);
        ++text;
    }
    return value;
}

// "mode=" chooses its base from the text: 0x and a hex digit for 16, a
// leading 0 for 8 (the 0 is read as a digit), else 10.
uint64_t read_mode_number(const char*& text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
        text += 2;
        return read_number(text, 16);
    }
    return read_number(text, text[0] == '0' ? 8 : 10);
}

// Each form returns the end of its item when it matched, else null, and
// writes `video_request` only when it matched.
const char* parse_mode_item(const char* item) {
    if (!starts_with(item, "mode=")) return nullptr;
    const char* p = item + 5;
    uint64_t mode = read_mode_number(p);
    if (!ends_item(*p)) return nullptr;
    video_request.kind = video_request_mode;
    video_request.mode_or_width = static_cast<uint32_t>(mode);
    return p;
}

const char* parse_resolution_item(const char* item) {
    const char* p = item;
    if (!is_decimal_digit(*p)) return nullptr;
    uint64_t width = read_number(p, 10);
    if (p[0] != 'x' || !is_decimal_digit(p[1])) return nullptr;
    ++p;
    uint64_t height = read_number(p, 10);
    int32_t format = -1;
    uint64_t depth = 0;
    if (*p == '-') {
        ++p;
        if (starts_with(p, "rgb")) {
            format = 0;
            p += 3;
        } else if (starts_with(p, "bgr")) {
            format = 1;
            p += 3;
        } else if (is_decimal_digit(*p)) {
            depth = read_number(p, 10);
        } else {
            return nullptr;
        }
    }
    if (!ends_item(*p)) return nullptr;
    video_request.kind = video_request_resolution;
    video_request.mode_or_width = static_cast<uint32_t>(width);
    video_request.height = static_cast<uint32_t>(height);
    video_request.pixel_format = format;
    video_request.depth = static_cast<uint8_t>(depth);
    return p;
}

const char* parse_word_item(const char* item, const char* word, video_request_kind kind) {
    size_t length = strlen(word);
    if (strncmp(item, word, length) != 0 || !ends_item(item[length])) return nullptr;
    video_request.kind = kind;
    return item + length;
}

}  // namespace

void parse_video_option(const char* text) {
    const char* cursor = text;
    while (*cursor != '\0') {
        const char* end = parse_mode_item(cursor);
        if (end == nullptr) end = parse_resolution_item(cursor);
        if (end == nullptr) end = parse_word_item(cursor, "auto", video_request_auto);
        if (end == nullptr) end = parse_word_item(cursor, "list", video_request_list);
        if (end == nullptr) {
            end = cursor;
            while (!ends_item(*end)) ++end;
        }
        cursor = *end == ',' ? end + 1 : end;
    }
}

}  // namespace quarn
