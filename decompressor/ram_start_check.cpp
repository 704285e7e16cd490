#include "decompressor/ram_start_check.h"

#include "runtime/device_tree_check.h"

namespace {

// Lowest starts are rounded up to this boundary.
constexpr uint32_t ram_start_alignment_mask = 0x1FFFFF;
// best while no usable bank has been found.
constexpr uint32_t no_bank = 0xFFFFFFFF;

// The 32-bit address of an entry of ac address cells: its last cell. Two
// address cells with a non-zero high cell put it at or above 4 GiB, which
// the caller cannot use.
bool entry_address(const fdt32_t* entry, uint32_t ac, uint32_t* address) {
    if (ac == 2 && fdt32_ld(&entry[0]) != 0) return false;
    *address = fdt32_ld(&entry[ac - 1]);
    return true;
}

}  // namespace

extern "C" {

uint64_t read_cell_value(const fdt32_t* cells, uint32_t count) {
    if (count == 2) {
        return (uint64_t{fdt32_ld(&cells[0])} << 32) | fdt32_ld(&cells[1]);
    }
    return fdt32_ld(&cells[0]);
}

uint32_t root_cell_count(const void* tree, const char* name) {
    const int root = fdt_path_offset(tree, "/");
    if (root < 0) return 1;
    int length = 0;
    const void* value = fdt_getprop(tree, root, name, &length);
    if (value == nullptr || length < 4) return 1;
    return fdt32_ld(static_cast<const fdt32_t*>(value));
}

uint32_t validate_ram_start(uint32_t candidate, uintptr_t tree_address) {
    if (tree_address == 0) return candidate;
    const void* tree = reinterpret_cast<const void*>(tree_address);
    // Read byte by byte (fdt32_ld), so an ATAG list or a stray address at
    // any alignment is told apart safely.
    if (fdt_magic(tree) != FDT_MAGIC) return candidate;
    // Nothing reaches libfdt that it could loop on or refuse: its refusal
    // of a tree that is not 8-byte aligned returns with BX, which the
    // ARMv4 processors of the CPU table cannot execute.
    if (!device_tree_is_readable(tree, 0xffffffff)) return candidate;

    const uint32_t ac = root_cell_count(tree, "#address-cells");
    const uint32_t sc = root_cell_count(tree, "#size-cells");
    if (ac == 0 || ac > 2 || sc == 0 || sc > 2) return candidate;
    const uint32_t stride = ac + sc;  // cells of one entry

    // The usable range in /chosen, first entry only, narrows every bank.
    bool have_range = false;
    uint32_t range_base = 0;
    uint64_t range_end = 0;
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen >= 0) {
        int length = 0;
        const void* value =
            fdt_getprop(tree, chosen, "quarn,usable-memory-range", &length);
        if (value != nullptr && length >= static_cast<int>(4 * stride)) {
            const auto* entry = static_cast<const fdt32_t*>(value);
            const uint64_t size = read_cell_value(&entry[ac], sc);
            if (size == 0) return candidate;
            if (!entry_address(entry, ac, &range_base)) return candidate;
            range_end = range_base + size;
            have_range = true;
        }
    }

    int node = fdt_next_node(tree, -1, nullptr);
    if (node < 0) return candidate;
    uint32_t best = no_bank;
    for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
        // The value is compared only when its terminating NUL lies inside
        // the property, so that a damaged tree is never read past its end.
        int type_length = 0;
        const char* type =
            static_cast<const char*>(fdt_getprop(tree, node, "device_type", &type_length));
        if (type == nullptr || type_length <= 0 || type[type_length - 1] != '\0' ||
            strcmp(type, "memory") != 0)
            continue;

        // A short "quarn,usable-memory" skips the node: "reg" is read only
        // when the node has no "quarn,usable-memory" at all.
        int length = 0;
        const void* value = fdt_getprop(tree, node, "quarn,usable-memory", &length);
        if (value == nullptr) value = fdt_getprop(tree, node, "reg", &length);
        // libfdt hands out lengths of -11 to -1 for a damaged property whose
        // length field wraps round: such a node has no banks.
        if (value == nullptr || length < 0) continue;
        const uint32_t cells = static_cast<uint32_t>(length) / 4;
        if (cells < stride) continue;

        const auto* entries = static_cast<const fdt32_t*>(value);
        for (uint32_t i = 0; i + stride <= cells; i += stride) {
            const fdt32_t* entry = &entries[i];
            const uint64_t size = read_cell_value(&entry[ac], sc);
            uint32_t base = 0;
            if (size == 0 || !entry_address(entry, ac, &base)) continue;
            uint64_t end = uint64_t{base} + size;
            if (have_range) {
                if (base < range_base) base = range_base;
                if (end > range_end) end = range_end;
                if (!(base < end)) continue;
            } else if (base <= candidate && candidate < end) {
                return candidate;
            }
            if (base < best) best = base;
        }
    }

    if (best == no_bank) return candidate;
    const uint32_t rounded = ((best - 1) | ram_start_alignment_mask) + 1;
    // A start above the last 2 MiB boundary below 4 GiB rounds up to 0,
    // which is memory the tree did not list: keep the candidate instead.
    if (rounded == 0 && best != 0) return candidate;
    return rounded;
}

}  // extern "C"
