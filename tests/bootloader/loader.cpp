// The parts of the tests' boot loader that need no particular registers:
// checking the parameters, moving the loader out of the way, copying the
// image and the tree, and saying what it is about to do.
#include "tests/bootloader/loader.h"
#include "tests/kernel/line.h"
#include "tests/kernel/semihosting.h"

namespace test_loader {
namespace {

using test_kernel::append;
using test_kernel::append_field;
using test_kernel::line_buffer;

// Does not return, so the checks below need no way out of their own after calling it.
[[noreturn]] void fail(const char* message) {
    line_buffer line;
    test_kernel::start(line, "quarn-test-loader: error: ");
    append(line, message);
    append(line, "\n");
    test_kernel::write_text(line.text);
    test_kernel::exit_emulator(false);
}

// Both entry points come through here, so after a move the block is checked again in the copy. A
// base of 0x8000 puts it at 0x8040.
const loader_params& params_at(uint32_t base) {
    const auto& params = *reinterpret_cast<const loader_params*>(base + params_offset);
    if (params.magic != params_magic || params.image_size == 0 || params.mmu != 0) {
        fail("bad parameter block");
    }
    return params;
}

// The ranges are half-open, so neighbours do not overlap: 0x1000 with size 0x1000 and a range from
// 0x2000 give false.
bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
    return a < b + b_size && b < a + a_size;
}

// A dtb_size of 0 means there is no tree, and dtb_dest is then ignored.
bool overlaps_destination(const loader_params& params, uint32_t base, uint32_t size) {
    return overlaps(params.image_dest, params.image_size, base, size) ||
           (params.dtb_size != 0 && overlaps(params.dtb_dest, params.dtb_size, base, size));
}

// Copies in either direction, a word at a time when both ends allow it.
void copy(uint32_t dest, uint32_t src, uint32_t size) {
    if (dest == src || size == 0) return;
    // The size must be a multiple of 4 too, because the word loops have no byte loop after them
    // for a remainder.
    const bool words = ((dest | src | size) & 3) == 0;
    // A destination below the source is filled upward and one above it downward, so an overlapping
    // source byte is read before it is overwritten.
    if (dest < src) {
        if (words) {
            for (uint32_t i = 0; i < size; i += 4) {
                *reinterpret_cast<uint32_t*>(dest + i) = *reinterpret_cast<const uint32_t*>(src + i);
            }
        } else {
            for (uint32_t i = 0; i < size; ++i) {
                *reinterpret_cast<uint8_t*>(dest + i) = *reinterpret_cast<const uint8_t*>(src + i);
            }
        }
    } else if (words) {
        // Here i counts the bytes still to copy, so the word lies at i - 4: a size of 8 copies
        // offset 4, then 0, and stops without going below zero.
        for (uint32_t i = size; i != 0; i -= 4) {
            *reinterpret_cast<uint32_t*>(dest + i - 4) = *reinterpret_cast<const uint32_t*>(src + i - 4);
        }
    } else {
        for (uint32_t i = size; i != 0; --i) {
            *reinterpret_cast<uint8_t*>(dest + i - 1) = *reinterpret_cast<const uint8_t*>(src + i - 1);
        }
    }
}

}  // namespace

// Returns the base the loader must run from: its own, or the stage address
// after copying itself there when a destination overlaps it.
extern "C" uint32_t loader_move_self(uint32_t base) {
    const loader_params& params = params_at(base);
    // The whole packed file counts, not just the code, since the image and tree in it are still to
    // be copied.
    if (!overlaps_destination(params, base, params.total_size)) return base;
    if (params.stage_addr == 0) fail("a destination overlaps the loader and no stage address is given");
    // Keeps any alignment of up to 32 bytes that the code and tables have relative to the loader's
    // start.
    if ((params.stage_addr & 31) != 0) fail("stage address not a multiple of 32");
    // The loader is running from base while it copies, and params points into it, so the copy must
    // leave the old place intact.
    if (overlaps(params.stage_addr, params.total_size, base, params.total_size)) {
        fail("stage address overlaps the loader");
    }
    copy(params.stage_addr, base, params.total_size);
    return params.stage_addr;
}

extern "C" void loader_place(uint32_t base, uint32_t entry_r1, uint32_t entry_r2, uint32_t entry_cpsr,
                             launch_record* launch) {
    const loader_params& params = params_at(base);
    // base is now where the loader runs after loader_move_self, and the stage address may itself
    // lie in a destination.
    if (overlaps_destination(params, base, params.total_size)) fail("a destination overlaps the staged loader");
    // The tree is copied second and would overwrite part of the image.
    if (params.dtb_size != 0 && overlaps(params.dtb_dest, params.dtb_size, params.image_dest, params.image_size)) {
        fail("the tree's destination overlaps the image's");
    }
    const uint32_t mode = params.cpsr_set & mode_mask;
    // All five mode bits must be cleared, or the current ones mix with the new: HYP 0x1a with SVC
    // 0x13 set over it gives 0x1b, which is UND.
    if ((params.cpsr_clear & mode_mask) != mode_mask ||
        (mode != mode_usr && mode != mode_fiq && mode != mode_irq && mode != mode_svc && mode != mode_abt &&
         mode != mode_und && mode != mode_sys && mode != mode_hyp)) {
        fail("entry mode must be USR, FIQ, IRQ, SVC, ABT, UND, SYS or HYP");
    }
    // HYP mode cannot be entered from a less privileged mode by setting the mode bits, so the
    // loader must have started in it.
    if (mode == mode_hyp && (entry_cpsr & mode_mask) != mode_hyp) {
        fail("HYP entry needs a machine that starts the loader in HYP mode");
    }
    // An image at 0x20 is refused and one at 0x30 accepted, as the range ends before 0x30.
    if (params.angel_vector == vector_low && overlaps(params.image_dest, params.image_size, 0, 0x30)) {
        fail("the low vectors would overlap the image");
    }
    // vector_vbar is the highest kind, so one comparison refuses every unknown value.
    if (params.angel_vector > vector_vbar) fail("unknown vector kind");

    // Nothing is written until all checks have passed. Neither destination overlaps the packed
    // file, so this copy leaves the tree and params intact for the steps after it.
    copy(params.image_dest, base + params.image_offset, params.image_size);
    if (params.dtb_size != 0) copy(params.dtb_dest, base + params.dtb_offset, params.dtb_size);

    const uint32_t defaults[4] = {0, entry_r1, entry_r2, 0};
    for (uint32_t n = 0; n < 4; ++n) {
        // A reg_select of 5 has bits 0 and 2 set: r0 and r2 come from the block, r1 stays entry_r1
        // and r3 stays 0.
        launch->regs[n] = (params.reg_select >> n & 1) ? params.regs[n] : defaults[n];
    }
    launch->entry = params.image_dest + params.entry_offset;
    launch->cpsr_set = params.cpsr_set;
    launch->cpsr_clear = params.cpsr_clear;
    launch->angel_vector = params.angel_vector;

    line_buffer line;
    test_kernel::start(line, "quarn-test-loader:");
    append_field(line, " loader=", base);
    append_field(line, " image=", params.image_dest);
    append_field(line, " entry=", launch->entry);
    append_field(line, " r1=", launch->regs[1]);
    append_field(line, " r2=", launch->regs[2]);
    // Clearing comes before setting, as in the launch itself: 0x1da with 0x1f cleared and 0x13 set
    // shows 0x1d3.
    append_field(line, " cpsr=", ((entry_cpsr & ~params.cpsr_clear) | params.cpsr_set));
    append(line, "\n");
    test_kernel::write_text(line.text);
}

extern "C" [[noreturn]] void loader_unexpected_svc() { fail("unexpected supervisor call"); }

}  // namespace test_loader
