// vsnprintf with fuzzed format strings, arguments and buffer sizes: no access
// outside the buffer, a NUL where the storage rule puts it, and the same
// count whatever the buffer's size.
//
// Input: byte 0 chooses the buffer size and the argument mode, then eight
// 8-byte arguments, then the format. In integer mode every "s" of the format
// becomes "d", so that no integer is taken for a pointer; in string mode
// every argument points at a NUL-terminated text valid as bytes and as UTF-16.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/formatter.h"

namespace {

constexpr size_t argument_count = 8;

int32_t format_with(char* buffer, uint32_t size, const std::string& format, const uint64_t (&a)[argument_count]) {
    return quarn::snprintf(buffer, size, format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + argument_count * 8) return 0;
    const uint8_t control = data[0];
    const bool string_mode = control & 0x80;
    const uint32_t buffer_size = control & 0x7f;
    data += 1;
    size -= 1;

    uint64_t arguments[argument_count];
    std::vector<std::vector<char16_t>> texts(argument_count);
    for (size_t i = 0; i < argument_count; ++i) {
        std::memcpy(&arguments[i], data + i * 8, 8);
        if (string_mode) {
            // Four UTF-16 units from the argument's bytes, then a 0 unit: a
            // byte string and a UTF-16 string, both terminated.
            texts[i].resize(5);
            std::memcpy(texts[i].data(), data + i * 8, 8);
            texts[i][4] = 0;
            arguments[i] = reinterpret_cast<uintptr_t>(texts[i].data());
        }
    }
    std::string format(reinterpret_cast<const char*>(data + argument_count * 8), size - argument_count * 8);
    format = format.c_str();  // up to the first NUL
    // Each argument taken stands for a "%" or a "*": more than eight of them
    // could take arguments that were never passed.
    size_t takers = 0;
    for (char c : format) takers += c == '%' || c == '*';
    if (takers > argument_count) return 0;
    if (!string_mode) {
        for (char& c : format) {
            if (c == 's') c = 'd';
        }
    }

    // Nothing may be stored with size 0: a null buffer proves it.
    const int32_t count = format_with(nullptr, 0, format, arguments);
    char* buffer = static_cast<char*>(std::malloc(buffer_size == 0 ? 1 : buffer_size));
    if (format_with(buffer, buffer_size, format, arguments) != count) std::abort();
    if (buffer_size != 0) {
        uint32_t end = static_cast<uint32_t>(count) < buffer_size - 1 ? static_cast<uint32_t>(count) : buffer_size - 1;
        if (buffer[end] != '\0') std::abort();
    }
    std::free(buffer);
    return 0;
}
