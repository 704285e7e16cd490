// Layouts that boot loaders read from the image, and the compiled-in sizes
// that both start paths share. Nothing in the image reads these records; the
// build writes them and the host tests check the built file against them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn {

// image_addr - kernel_base on both start paths.
inline constexpr uint32_t kernel_text_offset = 0x8000;
inline constexpr uint32_t boot_stack_size = 0x1000;
inline constexpr uint32_t boot_heap_size = 0x10000;
inline constexpr uint32_t page_directory_size = 0x4000;

inline constexpr uint32_t boot_image_magic = 0x016f2818;
inline constexpr uint32_t boot_image_endian_word = 0x04030201;
inline constexpr uint32_t boot_image_table_marker = 0x45454545;

// Words at offset 0x24 of the file.
struct boot_image_header {
    uint32_t magic;          // boot_image_magic
    uint32_t load_address;   // 0: runs wherever it is placed
    uint32_t end_address;    // file length; BSS, stack and heap follow
    uint32_t endian;         // boot_image_endian_word
    uint32_t table_marker;   // boot_image_table_marker
    uint32_t table_offset;   // offset of boot_image_table
};
static_assert(sizeof(boot_image_header) == 0x18);
static_assert(offsetof(boot_image_header, magic) == 0x24 - 0x24);
static_assert(offsetof(boot_image_header, end_address) == 0x2c - 0x24);
static_assert(offsetof(boot_image_header, table_offset) == 0x38 - 0x24);
inline constexpr uint32_t boot_image_header_offset = 0x24;

// Seven words directly after the code.
struct boot_image_table {
    uint32_t word_count;           // 6
    uint8_t magic[4];              // "MQTB"
    uint32_t payload_size_offset;  // file offset of payload_size_word
    uint32_t extra_size;           // further size recorded for boot loaders
    uint32_t text_offset;          // kernel_text_offset
    uint32_t heap_size;            // boot_heap_size
    uint32_t end;                  // 0
};
static_assert(sizeof(boot_image_table) == 7 * 4);
static_assert(offsetof(boot_image_table, payload_size_offset) == 8);
static_assert(offsetof(boot_image_table, heap_size) == 20);

// Boot registers at kernel entry: r0 = 0, r1 = machine type, r2 = ATAGs/DTB.
struct boot_registers {
    uint32_t r0;
    uint32_t machine_type;
    uint32_t dtb_addr;
};

}  // namespace quarn
