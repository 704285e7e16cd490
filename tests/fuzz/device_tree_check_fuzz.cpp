// libFuzzer target for the walk that every device tree from outside passes
// before libfdt reads it: any bytes as the tree, held 8-byte aligned in a
// buffer that ends where the bytes do. Whatever the walk lets through, the
// libfdt calls of the EFI stub and of the RAM-start check must end (the run's
// -timeout catches a loop) and stay inside their buffers (AddressSanitizer
// checks libfdt's copies): open-into, emptying the reservation map, /chosen
// and its properties, packing, and a walk over every node and property.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <libfdt.h>

#include "decompressor/ram_start_check.h"
#include "runtime/device_tree_check.h"

namespace {

void read_every_property(const void* fdt) {
    for (int node = fdt_next_node(fdt, -1, nullptr); node >= 0; node = fdt_next_node(fdt, node, nullptr)) {
        int offset;
        fdt_for_each_property_offset(offset, fdt, node) {
            const char* name = nullptr;
            int length = 0;
            fdt_getprop_by_offset(fdt, offset, &name, &length);
        }
        fdt_get_name(fdt, node, nullptr);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 40 || size > 0x100000) return 0;
    std::vector<uint64_t> words((size + 7) / 8);
    std::memcpy(words.data(), data, size);
    const void* tree = words.data();
    if (!device_tree_is_readable(tree, static_cast<uint32_t>(size))) return 0;

    // The RAM-start check reads the tree where the boot loader left it.
    const uint32_t answer = validate_ram_start(0x40000000, reinterpret_cast<uintptr_t>(tree));
    if (answer != 0x40000000 && (answer & 0x1fffff) != 0) std::abort();
    read_every_property(tree);

    // The EFI stub copies it into a buffer of its own and edits that.
    std::vector<uint64_t> copy(2 * words.size() + 512);
    void* dtb = copy.data();
    const int buffer_size = static_cast<int>(copy.size() * 8);
    if (fdt_open_into(tree, dtb, buffer_size) != 0) return 0;
    for (int i = fdt_num_mem_rsv(dtb) - 1; i >= 0; --i) fdt_del_mem_rsv(dtb, i);
    int chosen = fdt_subnode_offset(dtb, 0, "chosen");
    if (chosen < 0) chosen = fdt_add_subnode(dtb, 0, "chosen");
    if (chosen >= 0) {
        fdt_setprop_string(dtb, chosen, "bootargs", "console=ttyAMA0");
        fdt_setprop_u64(dtb, fdt_subnode_offset(dtb, 0, "chosen"), "quarn,uefi-mmap-start", ~uint64_t{0});
    }
    fdt_pack(dtb);
    read_every_property(dtb);
    if (std::memcmp(words.data(), data, size) != 0) std::abort();  // the tree from outside is not changed
    return 0;
}
