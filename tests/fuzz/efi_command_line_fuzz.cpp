// parse_command_line_options with arbitrary bytes: success, the working copy
// freed, and the globals only ever at values the options give.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "efi_stub/command_line.h"
#include "efi_stub/globals.h"
#include "tests/fake_firmware/fake_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    quarn::fake::fake_firmware fw;
    if (quarn::parse_command_line_options(line.c_str()) != EFI_SUCCESS) std::abort();
    if (!fw.live_pool().empty()) std::abort();
    int32_t level = quarn::console_log_level;
    if (level != 7 && level != 4 && level != 10) std::abort();
    if (quarn::novamap_flag > 1 || quarn::noinitrd_flag > 1 || quarn::disable_pci_dma_flag > 1) std::abort();
    if (quarn::video_request.kind > quarn::video_request_list) std::abort();
    return 0;
}
