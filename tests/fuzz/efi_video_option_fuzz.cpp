// parse_video_option with arbitrary bytes in an exactly sized buffer: no read
// past the NUL, and a request whose kind and format are among those defined.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "efi_stub/video_option.h"
#include "tests/fake_firmware/stub_globals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    quarn::fake::stub_globals_snapshot restore;
    quarn::parse_video_option(text);
    const auto& r = quarn::video_request;
    if (r.kind > quarn::video_request_list) std::abort();
    if (r.kind == quarn::video_request_resolution && (r.pixel_format < -1 || r.pixel_format > 1)) std::abort();
    std::free(text);
    return 0;
}
