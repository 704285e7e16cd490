// Records the tests' boot loader shares with its packer (pack-loader writes
// struct loader_params at offset 0x40 of the loader file) and with its own
// assembly (loader.S reads struct launch_record).
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_loader {

inline constexpr uint32_t params_offset = 0x40;
inline constexpr uint32_t params_magic = 0x52444c51;  // "QLDR"

enum vector_kind : uint32_t {
    vector_none = 0,
    vector_low = 1,   // SVC slot at address 8
    vector_vbar = 2,  // the loader's own table through VBAR (ARMv7)
};

struct loader_params {
    uint32_t magic;
    uint32_t total_size;    // bytes of the packed file: code, tree, image
    uint32_t stage_addr;    // where the loader moves itself when a destination overlaps it
    uint32_t image_offset;  // in the packed file
    uint32_t image_size;
    uint32_t image_dest;
    uint32_t entry_offset;  // branch target inside the image (0: its first byte)
    uint32_t dtb_offset;    // in the packed file
    uint32_t dtb_size;      // 0: no tree
    uint32_t dtb_dest;
    uint32_t reg_select;    // bit n: rn = regs[n]; else r0 = r3 = 0 and r1, r2 as QEMU set them
    uint32_t regs[4];
    uint32_t cpsr_clear;    // entry CPSR = current CPSR & ~cpsr_clear | cpsr_set
    uint32_t cpsr_set;
    uint32_t angel_vector;  // vector_kind
    uint32_t mmu;           // MMU state at entry: 0 (off) is the only one built
};
static_assert(sizeof(loader_params) == 0x4c);
static_assert(offsetof(loader_params, reg_select) == 0x28);
static_assert(offsetof(loader_params, cpsr_clear) == 0x3c);
static_assert(offsetof(loader_params, mmu) == 0x48);

struct launch_record {
    uint32_t regs[4];
    uint32_t entry;
    uint32_t cpsr_set;
    uint32_t cpsr_clear;
    uint32_t angel_vector;
};
static_assert(sizeof(launch_record) == 32);
static_assert(offsetof(launch_record, entry) == 16);      // LAUNCH_ENTRY in loader.S
static_assert(offsetof(launch_record, cpsr_set) == 20);   // LAUNCH_SET
static_assert(offsetof(launch_record, cpsr_clear) == 24); // LAUNCH_CLEAR
static_assert(offsetof(launch_record, angel_vector) == 28);

inline constexpr uint32_t mode_mask = 0x1f;
inline constexpr uint32_t mode_usr = 0x10;
inline constexpr uint32_t mode_fiq = 0x11;
inline constexpr uint32_t mode_irq = 0x12;
inline constexpr uint32_t mode_svc = 0x13;
inline constexpr uint32_t mode_abt = 0x17;
inline constexpr uint32_t mode_hyp = 0x1a;
inline constexpr uint32_t mode_und = 0x1b;
inline constexpr uint32_t mode_sys = 0x1f;

}  // namespace test_loader
