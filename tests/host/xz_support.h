// Host-side support for the XZ decoder's tests, fuzz target and benchmark:
// the CRC-32 table the decoder reads, a boot heap laid over host memory, and
// one decode through init, run and end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xz/xz_decoder.h"

namespace xz_test {

// Fills crc32_table as the image's unpacking driver does.
void fill_crc32_table();

// A boot heap over host memory of the given size, filled with garbage so
// that state the decoder fails to initialise shows. Its start is 8-aligned.
struct boot_heap {
    explicit boot_heap(size_t size, uint8_t garbage = 0xA5);
    ~boot_heap();
    boot_heap(const boot_heap&) = delete;
    boot_heap& operator=(const boot_heap&) = delete;
    std::vector<uint64_t> memory;
};

struct decode_outcome {
    xz_result result;
    size_t input_position;
    size_t output_position;
    std::vector<uint8_t> output;  // the output_position bytes written
    size_t heap_used;             // bytes of heap the decoder took
    bool guard_intact;            // nothing was written past the bound
    bool heap_returned;           // heap_live_count was 0 after the end
};

// Decodes input, copied to a buffer of exactly its size, into an output of
// bound bytes followed by guard bytes, starting output_offset bytes past an
// 8-byte aligned address.
decode_outcome decode(const std::vector<uint8_t>& input, size_t bound, size_t output_offset = 0);

}  // namespace xz_test
