// console_puts with arbitrary bytes: every piece handed to the firmware is at
// most 127 units, and no byte gives more than two units (a line feed or a
// four-byte sequence; a surrogate pair comes from four bytes).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "efi_stub/console.h"
#include "tests/fake_firmware/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    quarn::fake::fake_firmware fw;
    quarn::console_puts(text.c_str());
    size_t units = 0;
    for (const auto& piece : fw.console_writes()) {
        if (piece.empty() || piece.size() > 127) std::abort();
        units += piece.size();
    }
    if (units > 2 * std::char_traits<char>::length(text.c_str())) std::abort();
    return 0;
}
