// The test kernel's report: one line with the entry state that entry.S
// recorded, a copy of the device tree at r2 in a host file when r2 points at
// one, and the emulator's exit status (0 only when the kernel's bytes
// matched their seal). The boot tests parse these lines; the format is fixed:
//
//   quarn-test-kernel: r0=... r1=... r2=... cpsr=... sctlr=... hsctlr=...
//     entry=... size=... checksum=ok|bad            (one line)
//   quarn-test-kernel: dtb=quarn-test-kernel.dtb size=...   (when r2 is a DTB)
//   quarn-test-kernel: done
#include <cstddef>
#include <cstdint>

#include "tests/kernel/line.h"
#include "tests/kernel/semihosting.h"

namespace test_kernel {
namespace {

// Filled by entry.S with one store-multiple of r4-r12.
struct entry_record {
    uint32_t r0;
    uint32_t r1;
    uint32_t r2;
    uint32_t cpsr;
    uint32_t sctlr;
    uint32_t hsctlr;
    uint32_t in_hyp;
    uint32_t checksum_ok;
    uint32_t entry;
};
static_assert(sizeof(entry_record) == 36);
static_assert(offsetof(entry_record, checksum_ok) == 28);
static_assert(offsetof(entry_record, entry) == 32);

inline constexpr uint32_t header_end_offset = 0x2c;
inline constexpr uint32_t dtb_magic = 0xd00dfeed;
inline constexpr uint32_t dtb_size_limit = 4u << 20;
constexpr char dtb_file[] = "quarn-test-kernel.dtb";

uint32_t read_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Copies the device tree at r2 to a host file, so that a test can compare
// it with the tree it gave. Only an aligned address is read.
void report_dtb(uint32_t address) {
    if (address == 0 || (address & 3) != 0) return;
    const auto* tree = reinterpret_cast<const uint8_t*>(address);
    if (read_be32(tree) != dtb_magic) return;
    const uint32_t size = read_be32(tree + 4);
    line_buffer line;
    start(line, "quarn-test-kernel: dtb=");
    if (size < 40 || size > dtb_size_limit || !write_host_file(dtb_file, sizeof dtb_file - 1, tree, size)) {
        append(line, "unreadable");
    } else {
        append(line, dtb_file);
    }
    append_field(line, " size=", size);
    append(line, "\n");
    write_text(line.text);
}

}  // namespace

extern "C" [[noreturn]] void kernel_report(const entry_record* record) {
    const uint32_t size = *reinterpret_cast<const uint32_t*>(record->entry + header_end_offset);
    line_buffer line;
    start(line, "quarn-test-kernel:");
    append_field(line, " r0=", record->r0);
    append_field(line, " r1=", record->r1);
    append_field(line, " r2=", record->r2);
    append_field(line, " cpsr=", record->cpsr);
    append_field(line, " sctlr=", record->sctlr);
    if (record->in_hyp) {
        append_field(line, " hsctlr=", record->hsctlr);
    } else {
        append(line, " hsctlr=none");
    }
    append_field(line, " entry=", record->entry);
    append_field(line, " size=", size);
    append(line, record->checksum_ok ? " checksum=ok\n" : " checksum=bad\n");
    write_text(line.text);
    report_dtb(record->r2);
    write_text("quarn-test-kernel: done\n");
    exit_emulator(record->checksum_ok != 0);
}

}  // namespace test_kernel
