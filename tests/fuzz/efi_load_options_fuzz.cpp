// convert_load_options with arbitrary UTF-16 load options (with and without
// a TCG2 protocol, and with a refused pool): a command line of at most 1023
// bytes that fits its buffer, the reported size, and nothing left allocated
// but the command line itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "efi_stub/command_line.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_tcg2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    quarn::fake::fake_firmware fw;
    quarn::fake::fake_tcg2* tcg2 = (control & 1) ? new quarn::fake::fake_tcg2(fw) : nullptr;
    if (control & 2) fw.fail_call(quarn::fake::service::AllocatePool, (control >> 2) & 3, EFI_OUT_OF_RESOURCES);
    // The options as the firmware would hand them: in pool, exactly sized,
    // so that a read past LoadOptionsSize hits the pool's red zone.
    void* options = nullptr;
    fw.allocate_pool(EfiLoaderData, size - 1, &options);
    std::memcpy(options, data + 1, size - 1);
    fw.loaded_image()->LoadOptions = options;
    fw.loaded_image()->LoadOptionsSize = static_cast<uint32_t>(size - 1);

    int32_t out_size = -1;
    char* line = quarn::convert_load_options(fw.loaded_image(), &out_size);
    if (line != nullptr) {
        const quarn::fake::pool_block* block = fw.find_pool_block(line);
        if (block == nullptr || out_size < 1 || out_size > 1024 ||
            block->size != static_cast<size_t>(out_size) || std::strlen(line) >= block->size) {
            std::abort();
        }
        if (quarn::parse_command_line_options(line) != EFI_SUCCESS && !(control & 2)) std::abort();
        fw.boot_services()->FreePool(line);
    } else if (out_size != -1) {
        std::abort();
    }
    fw.free_pool(options);
    if (!fw.live_pool().empty()) std::abort();
    delete tcg2;
    return 0;
}
