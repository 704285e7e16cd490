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
//   quarn-test-kernel: spsr=...   (when the entry mode has an SPSR)
//   quarn-test-kernel: pgdir=quarn-test-kernel.pgdir address=...  (when
//     the 16 KiB below the entry hold an identity section table)
//   quarn-test-kernel: done
//
// The .uefi file is a run of records, each three little-endian words (tag,
// address, length) and then the bytes: tag 1 the system table, 2 its
// configuration-table array, 3 the table of each entry whose GUID is one the
// boot tests check, 4 the memory map that /chosen names, 5 the initrd's
// bytes that the initrd table names.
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

// The value of a property of the top-level node whose name, up to any
// "@", is `node_name`, or null.
const uint8_t* node_property(const uint8_t* tree, const char* node_name, const char* name, uint32_t* length) {
    const uint8_t* p = tree + read_be32(tree + 8);
    const uint8_t* strings = tree + read_be32(tree + 12);
    const uint8_t* end = tree + read_be32(tree + 4);
    int depth = 0;
    bool in_chosen = false;  // in the node named node_name
    while (p + 4 <= end) {
        const uint32_t token = read_be32(p);
        p += 4;
        if (token == 1) {  // begin node
            const char* node = reinterpret_cast<const char*>(p);
            uint32_t n = 0;
            while (p + n < end && node[n]) ++n;
            ++depth;
            if (depth == 2) {
                uint32_t i = 0;
                while (i < n && node_name[i] && node[i] == node_name[i]) ++i;
                in_chosen = !node_name[i] && (i == n || node[i] == '@');
            }
            p += (n + 4) & ~3u;
        } else if (token == 2) {  // end node
            if (depth == 2) in_chosen = false;
            --depth;
        } else if (token == 3) {  // property
            const uint32_t len = read_be32(p);
            const char* prop = reinterpret_cast<const char*>(strings + read_be32(p + 4));
            const uint8_t* value = p + 8;
            if (value > end || len > static_cast<uint32_t>(end - value)) break;  // a damaged tree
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

const uint8_t* chosen_property(const uint8_t* tree, const char* name, uint32_t* length) {
    return node_property(tree, "chosen", name, length);
}

constexpr char uefi_file[] = "quarn-test-kernel.uefi";
// GUIDs of the tables the boot tests check, in their in-memory byte order:
// memory reservations, boot memory map, CPU state, initrd, TPM event log,
// random seed, the firmware's TPM final events.
constexpr uint8_t checked_guids[][16] = {
    {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2},
    {0x3f, 0x68, 0x0f, 0x80, 0x8b, 0xd0, 0x3a, 0x42, 0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4},
    {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2},
    {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f, 0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68},
    {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa},
    {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b},
    {0x96, 0xd0, 0x2e, 0x1e, 0xe2, 0x30, 0x54, 0x42, 0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25},
};
constexpr uint32_t checked_guid_count = sizeof checked_guids / sizeof checked_guids[0];
enum checked_table : uint32_t { boot_memory_map_table = 1, initrd_table = 3, tpm_log_table, seed_table, final_events_table };
// Bounds on what is copied of the tables whose size they give themselves.
inline constexpr uint32_t initrd_dump_limit = 16u << 20;
inline constexpr uint32_t tpm_log_dump_limit = 1u << 20;
inline constexpr uint32_t seed_dump_limit = 4096;
// The final-events table gives no size: its header and this much of events.
inline constexpr uint32_t final_events_dump_size = 16 + 0x4000;

// How much of a checked table the report copies.
uint32_t checked_table_size(uint32_t kind, uint32_t table);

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

// The final memory map that /chosen names, or none.
memory_map_view final_memory_map(const uint8_t* tree) {
    uint32_t start_length = 0, size_length = 0, desc_length = 0;
    const uint8_t* mmap_start = chosen_property(tree, "quarn,uefi-mmap-start", &start_length);
    const uint8_t* mmap_size = chosen_property(tree, "quarn,uefi-mmap-size", &size_length);
    const uint8_t* mmap_desc = chosen_property(tree, "quarn,uefi-mmap-desc-size", &desc_length);
    if (mmap_start && mmap_size && mmap_desc && start_length == 8 && size_length == 4 && desc_length == 4) {
        return {read_be32(mmap_start + 4), read_be32(mmap_size), read_be32(mmap_desc)};
    }
    return {0, 0, 0};
}

uint32_t checked_table_size(uint32_t kind, uint32_t table) {
    switch (kind) {
    case boot_memory_map_table:
        return 24 + read_le32(table + 16);  // header and its whole capacity
    case initrd_table:
        return 8;
    case tpm_log_table:
        return read_le32(table) <= tpm_log_dump_limit ? 12 + read_le32(table) : 12;
    case seed_table:
        return read_le32(table) <= seed_dump_limit ? 4 + read_le32(table) : 4;
    case final_events_table:
        return final_events_dump_size;
    default:
        return 16;
    }
}

// The system table that /chosen names (0 when there is none), the final
// memory map, and the configuration-table array at its physical address.
struct system_table_view {
    uint32_t systab;
    uint32_t entries;
    uint32_t count;
    memory_map_view map;
};

system_table_view system_table_of(const uint8_t* tree) {
    uint32_t length = 0;
    const uint8_t* systab_prop = chosen_property(tree, "quarn,uefi-system-table", &length);
    if (!systab_prop || length != 8) return {0, 0, 0, {0, 0, 0}};
    const uint32_t systab = read_be32(systab_prop + 4);
    const memory_map_view map = final_memory_map(tree);
    return {systab, physical(map, read_le32(systab + 0x44)), read_le32(systab + 0x40), map};
}

bool guid_equal(const uint8_t* a, const uint8_t* b) {
    uint32_t i = 0;
    while (i < 16 && a[i] == b[i]) ++i;
    return i == 16;
}

// Writes what the EFI stub left for the kernel to a host file.
void report_uefi(uint32_t address) {
    if (address == 0 || (address & 3) != 0) return;
    const auto* tree = reinterpret_cast<const uint8_t*>(address);
    if (read_be32(tree) != dtb_magic) return;
    const system_table_view st = system_table_of(tree);
    if (st.systab == 0) return;
    record_writer w{open_host_file(uefi_file, sizeof uefi_file - 1), 0, true};
    if (w.handle == 0xffffffffu) return;
    const memory_map_view& map = st.map;
    put(w, 1, st.systab, 0x48);
    put(w, 2, st.entries, st.count * 20);
    for (uint32_t i = 0; i < st.count && i < 64; ++i) {
        const auto* guid = reinterpret_cast<const uint8_t*>(st.entries + i * 20);
        const uint32_t table = physical(map, read_le32(st.entries + i * 20 + 16));
        for (uint32_t g = 0; g < checked_guid_count; ++g) {
            if (!guid_equal(guid, checked_guids[g])) continue;
            put(w, 3, table, checked_table_size(g, table));
            if (g == initrd_table && read_le32(table + 4) <= initrd_dump_limit) {
                put(w, 5, read_le32(table), read_le32(table + 4));
            }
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

// The framebuffer-information table and the command registers of the PCI
// bridges on bus 0, for the graphics and bus-master cases:
//   quarn-test-kernel: framebuffer=<its 64 bytes in hex>
//   quarn-test-kernel: pci-bridge=<bus:device.function> command=<register>
constexpr uint8_t framebuffer_info_guid[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                               0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
constexpr uint32_t pci_class_bridge = 0x0604;

void report_framebuffer(uint32_t address) {
    const system_table_view st = system_table_of(reinterpret_cast<const uint8_t*>(address));
    for (uint32_t i = 0; st.systab != 0 && i < st.count && i < 64; ++i) {
        if (!guid_equal(reinterpret_cast<const uint8_t*>(st.entries + i * 20), framebuffer_info_guid)) continue;
        const auto* table = reinterpret_cast<const uint8_t*>(physical(st.map, read_le32(st.entries + i * 20 + 16)));
        line_buffer line;
        start(line, "quarn-test-kernel: framebuffer=");
        for (uint32_t k = 0; k < 64; ++k) {
            const char digits[3] = {"0123456789abcdef"[table[k] >> 4], "0123456789abcdef"[table[k] & 15], 0};
            append(line, digits);
        }
        append(line, "\n");
        write_text(line.text);
    }
}

// Reads configuration space through the window of the tree's "pcie" node
// (ECAM), which must lie below 4 GiB.
void report_pci_bridges(uint32_t address) {
    const auto* tree = reinterpret_cast<const uint8_t*>(address);
    uint32_t length = 0;
    const uint8_t* reg = node_property(tree, "pcie", "reg", &length);
    if (!reg || (length != 16 && length != 8) || (length == 16 && read_be32(reg) != 0)) return;
    const uint32_t ecam = read_be32(reg + (length == 16 ? 4 : 0));
    for (uint32_t device = 0; device < 32; ++device) {
        const uint32_t function_base = ecam + (device << 15);
        if ((read_le32(function_base) & 0xffff) == 0xffff) continue;  // no device
        if (read_le32(function_base + 8) >> 16 != pci_class_bridge) continue;
        line_buffer line;
        start(line, "quarn-test-kernel: pci-bridge=00:");
        const char digits[3] = {"0123456789abcdef"[device >> 4], "0123456789abcdef"[device & 15], 0};
        append(line, digits);
        append_field(line, ".0 command=", read_le32(function_base + 4) & 0xffff);
        append(line, "\n");
        write_text(line.text);
    }
}

// The SPSR of the entry mode, where the mode has one (not user or
// system mode); read before anything could have changed it.
bool read_spsr(uint32_t cpsr, uint32_t* spsr) {
    const uint32_t mode = cpsr & 0x1f;
    if (mode == 0x10 || mode == 0x1f) return false;
    asm volatile("mrs %0, spsr" : "=r"(*spsr));
    return true;
}

constexpr char pgdir_file[] = "quarn-test-kernel.pgdir";
inline constexpr uint32_t pgdir_size = 0x4000;

// Copies to a host file the 16 KiB at (entry - 16 KiB) rounded down to
// 16 KiB, where a boot image's identity section table lies, when its first
// two entries map sections 0 and 1 as sections.
void report_page_directory(uint32_t entry) {
    if (entry < pgdir_size) return;
    const uint32_t address = (entry - pgdir_size) & ~(pgdir_size - 1);
    const auto* table = reinterpret_cast<const uint32_t*>(address);
    if ((table[0] & 0xfff00003u) != 2 || (table[1] & 0xfff00003u) != 0x100002) return;
    line_buffer line;
    start(line, "quarn-test-kernel: pgdir=");
    append(line, write_host_file(pgdir_file, sizeof pgdir_file - 1, table, pgdir_size) ? pgdir_file : "unwritable");
    append_field(line, " address=", address);
    append(line, "\n");
    write_text(line.text);
}

}  // namespace

extern "C" [[noreturn]] void kernel_report(const entry_record* record) {
    uint32_t spsr = 0;
    const bool has_spsr = read_spsr(record->cpsr, &spsr);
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
    if (has_spsr) {
        start(line, "quarn-test-kernel:");
        append_field(line, " spsr=", spsr);
        append(line, "\n");
        write_text(line.text);
    }
    report_page_directory(record->entry);
    report_dtb(record->r2);
    report_uefi(record->r2);
    if (record->r2 != 0 && (record->r2 & 3) == 0 && read_be32(reinterpret_cast<const uint8_t*>(record->r2)) == dtb_magic) {
        report_framebuffer(record->r2);
        report_pci_bridges(record->r2);
    }
    write_text("quarn-test-kernel: done\n");
    exit_emulator(record->checksum_ok != 0);
}

}  // namespace test_kernel
