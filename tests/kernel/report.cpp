// The test kernel's report: one line with the entry state that entry.S
// recorded, a copy of the device tree at r2 in a host file when r2 points at
// one, and the emulator's exit status (0 only when the kernel's bytes
// matched their seal). The boot tests parse these lines; the format is fixed:
//
//   quarn-test-kernel: r0=... r1=... r2=... cpsr=... sctlr=... hsctlr=...
//     entry=... size=... checksum=ok|bad            (one line)
//   quarn-test-kernel: cntpct=<16 hex digits>|none  (the generic timer's
//     physical count at entry, where the CPU has one)
//   quarn-test-kernel: dtb=quarn-test-kernel.dtb size=...   (when r2 is a DTB)
//   quarn-test-kernel: uefi=quarn-test-kernel.uefi size=... (when the tree
//     names a UEFI system table)
//   quarn-test-kernel: done
//
// The .uefi file is a run of records, each three little-endian words (tag,
// address, length) and then the bytes: tag 1 the system table, 2 its
// configuration-table array, 3 the table of each entry whose GUID is one the
// boot tests check, 4 the memory map that /chosen names.
#include <cstddef>
#include <cstdint>

#include "tests/kernel/line.h"
#include "tests/kernel/semihosting.h"

namespace test_kernel {
namespace {

// Filled by entry.S: r4-r12 with one store-multiple, then the counter.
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
    uint32_t counter_low;  // all ones in both words: no generic timer
    uint32_t counter_high;
};
static_assert(sizeof(entry_record) == 44);
static_assert(offsetof(entry_record, checksum_ok) == 28);
static_assert(offsetof(entry_record, entry) == 32);
static_assert(offsetof(entry_record, counter_low) == 36);
static_assert(offsetof(entry_record, counter_high) == 40);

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

// The value of a property of /chosen, or null.
const uint8_t* chosen_property(const uint8_t* tree, const char* name, uint32_t* length) {
    const uint8_t* p = tree + read_be32(tree + 8);
    const uint8_t* strings = tree + read_be32(tree + 12);
    const uint8_t* end = tree + read_be32(tree + 4);
    int depth = 0;
    bool in_chosen = false;
    while (p + 4 <= end) {
        const uint32_t token = read_be32(p);
        p += 4;
        if (token == 1) {  // begin node
            const char* node = reinterpret_cast<const char*>(p);
            uint32_t n = 0;
            while (p + n < end && node[n]) ++n;
            ++depth;
            if (depth == 2) {
                in_chosen = n == 6 && node[0] == 'c' && node[1] == 'h' && node[2] == 'o' && node[3] == 's' &&
                            node[4] == 'e' && node[5] == 'n';
            }
            p += (n + 4) & ~3u;
        } else if (token == 2) {  // end node
            if (depth == 2) in_chosen = false;
            --depth;
        } else if (token == 3) {  // property
            const uint32_t len = read_be32(p);
            const char* prop = reinterpret_cast<const char*>(strings + read_be32(p + 4));
            const uint8_t* value = p + 8;
            p = value + ((len + 3) & ~3u);
            if (!in_chosen || depth != 2) continue;
            uint32_t i = 0;
            while (name[i] && prop[i] == name[i]) ++i;
            if (!name[i] && !prop[i]) {
                *length = len;
                return value;
            }
        } else if (token != 4) {  // not a no-op: the end
            break;
        }
    }
    return nullptr;
}

constexpr char uefi_file[] = "quarn-test-kernel.uefi";
// GUIDs of the tables the boot tests check, in their in-memory byte order:
// memory reservations, boot memory map, CPU state.
constexpr uint8_t checked_guids[][16] = {
    {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2},
    {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4},
    {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2},
};

struct record_writer {
    uint32_t handle;
    uint32_t total;
    bool ok;
};

void put(record_writer& w, uint32_t tag, uint32_t address, uint32_t length) {
    const uint32_t head[3] = {tag, address, length};
    w.ok = w.ok && write_host_bytes(w.handle, head, sizeof head) &&
           (length == 0 || write_host_bytes(w.handle, reinterpret_cast<const void*>(address), length));
    w.total += sizeof head + length;
}

uint32_t read_le32(uint32_t address) { return *reinterpret_cast<const uint32_t*>(address); }

struct memory_map_view {
    uint32_t start;
    uint32_t size;
    uint32_t desc_size;
};

// The physical address of a pointer that the firmware may have converted
// to a virtual one with SetVirtualAddressMap (the system table's own
// pointers): the runtime regions of the final map say where it lies.
uint32_t physical(const memory_map_view& map, uint32_t address) {
    if (map.desc_size < 40) return address;
    for (uint32_t off = 0; off + map.desc_size <= map.size; off += map.desc_size) {
        const uint32_t d = map.start + off;
        const uint32_t attribute_high = read_le32(d + 36);
        if (!(attribute_high & 0x80000000u)) continue;  // not a runtime region
        const uint32_t phys = read_le32(d + 8), virt = read_le32(d + 16), pages = read_le32(d + 24);
        if (read_le32(d + 20) == 0 && address - virt < pages * 4096u) return address - virt + phys;
    }
    return address;
}

// Writes what the EFI stub left for the kernel to a host file.
void report_uefi(uint32_t address) {
    if (address == 0 || (address & 3) != 0) return;
    const auto* tree = reinterpret_cast<const uint8_t*>(address);
    if (read_be32(tree) != dtb_magic) return;
    uint32_t length = 0;
    const uint8_t* systab_prop = chosen_property(tree, "quarn,uefi-system-table", &length);
    if (!systab_prop || length != 8) return;
    const uint32_t systab = read_be32(systab_prop + 4);
    record_writer w{open_host_file(uefi_file, sizeof uefi_file - 1), 0, true};
    if (w.handle == 0xffffffffu) return;
    memory_map_view map{0, 0, 0};
    uint32_t start_length = 0, size_length = 0, desc_length = 0;
    const uint8_t* mmap_start = chosen_property(tree, "quarn,uefi-mmap-start", &start_length);
    const uint8_t* mmap_size = chosen_property(tree, "quarn,uefi-mmap-size", &size_length);
    const uint8_t* mmap_desc = chosen_property(tree, "quarn,uefi-mmap-desc-size", &desc_length);
    if (mmap_start && mmap_size && mmap_desc && start_length == 8 && size_length == 4 && desc_length == 4) {
        map = {read_be32(mmap_start + 4), read_be32(mmap_size), read_be32(mmap_desc)};
    }
    put(w, 1, systab, 0x48);
    const uint32_t count = read_le32(systab + 0x40);
    const uint32_t entries = physical(map, read_le32(systab + 0x44));
    put(w, 2, entries, count * 20);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
        const auto* guid = reinterpret_cast<const uint8_t*>(entries + i * 20);
        const uint32_t table = physical(map, read_le32(entries + i * 20 + 16));
        for (uint32_t g = 0; g < 3; ++g) {
            uint32_t b = 0;
            while (b < 16 && guid[b] == checked_guids[g][b]) ++b;
            if (b != 16) continue;
            uint32_t size = 16;
            if (g == 1) size = 24 + read_le32(table + 16);  // header and its whole capacity
            put(w, 3, table, size);
        }
    }
    if (map.start) put(w, 4, map.start, map.size);
    w.ok = close_host_file(w.handle) && w.ok;
    line_buffer line;
    start(line, "quarn-test-kernel: uefi=");
    append(line, w.ok ? uefi_file : "unwritable");
    append_field(line, " size=", w.total);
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
    start(line, "quarn-test-kernel: cntpct=");
    if ((record->counter_low & record->counter_high) == 0xffffffffu) {
        append(line, "none\n");
    } else {
        append_hex(line, record->counter_high);
        append_hex(line, record->counter_low);
        append(line, "\n");
    }
    write_text(line.text);
    report_dtb(record->r2);
    report_uefi(record->r2);
    write_text("quarn-test-kernel: done\n");
    exit_emulator(record->checksum_ok != 0);
}

}  // namespace test_kernel
