/*
 * Sets up the globals the decoder runs on and drives one decode over them. The table and a
 * boot_heap must be in place before init; as the heap bounds are shared globals, only one
 * boot_heap can be in use at a time.
 */
#include "tests/host/xz_support.h"

#include <cstring>
#include <memory>

#include "decompressor/heap.h"

uint32_t crc32_table[256];

namespace xz_test {

void fill_crc32_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        crc32_table[i] = r;
    }
}

// Storage is rounded up to whole words but heap_end is not: a size of 100 takes 13 words, yet the
// heap ends after 100 bytes.
boot_heap::boot_heap(size_t size, uint8_t garbage) : memory((size + 7) / 8) {
    std::memset(memory.data(), garbage, memory.size() * 8);
    heap_start = reinterpret_cast<uintptr_t>(memory.data());
    heap_end = heap_start + size;
    heap_next = 0;
    heap_live_count = 0;
}

boot_heap::~boot_heap() {
    heap_start = heap_end = heap_next = 0;
    heap_live_count = 0;
}

decode_outcome decode(const std::vector<uint8_t>& input, size_t bound, size_t output_offset) {
    constexpr size_t guard = 64;
    constexpr uint8_t guard_byte = 0xCD;
    fill_crc32_table();
    boot_heap heap(64 * 1024);
    // Exactly sized, so that the sanitizer sees any read past the input.
    std::unique_ptr<uint8_t[]> in(new uint8_t[input.size() ? input.size() : 1]);
    if (!input.empty()) std::memcpy(in.get(), input.data(), input.size());
    std::vector<uint8_t> buffer(output_offset + bound + guard, guard_byte);
    uint8_t* const out = buffer.data() + output_offset;

    decode_outcome o{};
    xz_decoder* d = xz_decoder_init(xz_single_call, 0);
    if (d == nullptr) {
        // The other fields stay zero or false here, so guard_intact and heap_returned say nothing
        // after a failed init.
        o.result = xz_memory_error;
        return o;
    }
    // Read before xz_decoder_end, which moves heap_next back.
    o.heap_used = heap_next - heap_start;
    xz_stream_buffers b{in.get(), 0, input.size(), out, 0, bound};
    o.result = xz_decoder_run(d, &b);
    xz_decoder_end(d);
    o.heap_returned = heap_live_count == 0;
    o.input_position = b.input_position;
    o.output_position = b.output_position;
    o.guard_intact = true;
    for (size_t i = bound; i < bound + guard; ++i)
        if (out[i] != guard_byte) o.guard_intact = false;
    // The clamp keeps the copy out of the guard bytes even if the reported position exceeds bound.
    o.output.assign(out, out + (b.output_position <= bound ? b.output_position : bound));
    return o;
}

}  // namespace xz_test
