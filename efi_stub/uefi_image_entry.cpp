// The image's PE entry point. Booting through UEFI is not available yet: the
// entry tells the firmware so and returns to it.
#include <cstdint>

namespace {
constexpr uint32_t efi_unsupported = 0x80000003;
}

extern "C" uint32_t uefi_image_entry(void* /*image_handle*/, void* /*system_table*/) {
    return efi_unsupported;
}
