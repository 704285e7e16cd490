// libFuzzer target for the RAM-start check: any bytes as the tree that a boot
// loader passes. The tree lies in a buffer that ends at its header's total
// size, as memory would; the check must not read past it, whatever the
// header and the structure block say, and its answer is the candidate or a
// 2 MiB boundary.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompressor/ram_start_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 + 40) return 0;
    uint32_t candidate;
    std::memcpy(&candidate, data, 4);
    candidate &= 0xf8000000u;
    data += 4;
    size -= 4;
    // The header's total size is where memory ends.
    std::vector<uint8_t> tree(data, data + size);
    const uint32_t total = static_cast<uint32_t>(size);
    tree[4] = static_cast<uint8_t>(total >> 24);
    tree[5] = static_cast<uint8_t>(total >> 16);
    tree[6] = static_cast<uint8_t>(total >> 8);
    tree[7] = static_cast<uint8_t>(total);
    const uint32_t answer = validate_ram_start(candidate, reinterpret_cast<uintptr_t>(tree.data()));
    if (answer != candidate && (answer & 0x1fffff) != 0) std::abort();
    if (std::memcmp(tree.data() + 8, data + 8, size - 8) != 0) std::abort();  // the tree is not changed
    return 0;
}
