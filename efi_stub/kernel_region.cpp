// The kernel region: 32 MiB of loader data from 0x3000 above a 2 MiB-aligned
// kernel_base, into which the decompressor unpacks the kernel at
// kernel_base + kernel_text_offset.
#include "boot_image.h"
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/memory.h"

// The kernel image's length, the word after the payload (little-endian,
// unaligned). Hidden, so that the stub reaches it relative to the program
// counter.
extern "C" __attribute__((visibility("hidden"))) const uint8_t payload_size_word[4];

namespace quarn {
namespace {

constexpr uint32_t kernel_base_alignment = 0x200000;  // 2 MiB
constexpr uint32_t reserve_offset = 0x3000;           // reserve_addr - kernel_base
// Room for the reservation wherever the 2 MiB boundary falls.
constexpr uint32_t kernel_allocation_size = kernel_reserve_size + kernel_base_alignment;
// The longest kernel image that fits from image_addr to the end of the
// reservation.
constexpr uint32_t kernel_region_capacity =
    kernel_reserve_size - (kernel_text_offset - reserve_offset);
static_assert(kernel_region_capacity == 33533952);

uint32_t kernel_image_size() {
    return uint32_t{payload_size_word[0]} | uint32_t{payload_size_word[1]} << 8 |
           uint32_t{payload_size_word[2]} << 16 | uint32_t{payload_size_word[3]} << 24;
}

}  // namespace

EFI_STATUS reserve_kernel_region(uint32_t* out_image_addr, uint32_t* out_reserve_addr,
                                 uint32_t* out_reserve_size) {
    if (kernel_image_size() > kernel_region_capacity) {
        console_printf(error_line("ERROR: Kernel image too large for the kernel region\n"));
        return EFI_LOAD_ERROR;
    }

    uint32_t allocation = 0;
    EFI_STATUS status = allocate_pages_above(kernel_allocation_size, 4096, &allocation, 0);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Unable to allocate memory for uncompressed kernel.\n"));
        return status;
    }

    // Round down when that leaves the reservation inside the allocation,
    // else up to the next boundary.
    uint32_t offset = allocation & (kernel_base_alignment - 1);
    uint32_t kernel_base = allocation - offset;
    if (offset > reserve_offset) {
        kernel_base += kernel_base_alignment;
        console_printf(info_line("Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n"),
                       allocation, kernel_base);
    }
    uint32_t reserve_addr = kernel_base + reserve_offset;

    // Keep exactly the reservation: give back the slack below and above it.
    free_pages_range(reserve_addr - allocation, allocation);
    uint32_t reserve_end = reserve_addr + kernel_reserve_size;
    free_pages_range(allocation + kernel_allocation_size - reserve_end, reserve_end);

    uint32_t image_addr = kernel_base + kernel_text_offset;
    console_printf(debug_line("DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n"), image_addr,
                   reserve_addr);
    *out_image_addr = image_addr;
    *out_reserve_addr = reserve_addr;
    *out_reserve_size = kernel_reserve_size;
    return EFI_SUCCESS;
}

}  // namespace quarn
