// libFuzzer target for the XZ decoder. The first three bytes of an input
// give the output bound (0 to 1 MiB - 1), the rest is the stream. Input and
// output lie in buffers of exactly their size, so the sanitizer reports any
// access outside them; every block of the heap must come back; and what the
// decoder accepts, liblzma must decode to the same bytes.
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decompressor/heap.h"
#include "tests/host/xz_support.h"
#include "xz/xz_crc32.h"
#include "xz/xz_decoder.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        __builtin_printf("xz_fuzz: %s\n", what);
        std::abort();
    }
}

// Stores the CRC-32 of s[from, to) at s[at].
void set_crc32(uint8_t* s, size_t from, size_t to, size_t at) {
    const uint32_t c = xz::crc32_update(0, s + from, to - from);
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(c >> (8 * i));
}

void fix_crc32s(uint8_t* s, size_t n) {
    if (n < 12) return;
    set_crc32(s, 6, 8, 8);
    const size_t header = (size_t{s[12 % n]} + 1) * 4;
    if (s[12 % n] != 0 && 12 + header <= n) set_crc32(s, 12, 12 + header - 4, 12 + header - 4);
    if (n < 24) return;
    const size_t footer = n - 12;
    set_crc32(s, footer + 4, footer + 10, footer);
    const size_t index = (size_t{s[footer + 4]} | size_t{s[footer + 5]} << 8) * 4 + 4;
    if (index >= 8 && index <= footer - 12) set_crc32(s, footer - index, footer - 4, footer - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t bound = data[0] | size_t{data[1]} << 8 | size_t(data[2] & 0x0F) << 16;
    const size_t in_size = size - 3;
    std::unique_ptr<uint8_t[]> in(new uint8_t[in_size]);
    std::memcpy(in.get(), data + 3, in_size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);

    xz_test::fill_crc32_table();
    if (data[2] & 0x10) fix_crc32s(in.get(), in_size);
    xz_test::boot_heap heap(64 * 1024, static_cast<uint8_t>(data[2] ^ 0x5A));
    xz_decoder* d = xz_decoder_init(xz_single_call, 0);
    require(d != nullptr, "init failed on a 64 KiB heap");
    require(heap_next - heap_start < 30 * 1024, "more than 30 KiB of heap");
    xz_stream_buffers b{in.get(), 0, in_size, out.get(), 0, bound};
    const xz_result r = xz_decoder_run(d, &b);
    xz_decoder_end(d);
    require(heap_live_count == 0, "heap blocks not returned");
    require(b.input_position <= in_size && b.output_position <= bound, "position out of range");
    require(r >= xz_stream_end && r <= xz_buffer_error && r != xz_unsupported_check &&
                r != xz_memory_error && r != xz_memory_limit_error,
            "unexpected result");

    if (r == xz_stream_end) {
        // The stream as far as its footer must be one that liblzma decodes
        // to the same bytes (unless it would need too much memory for it).
        std::unique_ptr<uint8_t[]> ref(new uint8_t[bound + 1]);
        uint64_t memlimit = 64 << 20;
        size_t in_pos = 0, out_pos = 0;
        const lzma_ret lr = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.get(), &in_pos,
                                                      b.input_position, ref.get(), &out_pos,
                                                      bound + 1);
        if (lr != LZMA_MEMLIMIT_ERROR && lr != LZMA_MEM_ERROR) {
            require(lr == LZMA_OK, "liblzma rejects a stream the decoder accepted");
            require(out_pos == b.output_position &&
                        std::memcmp(ref.get(), out.get(), out_pos) == 0,
                    "output differs from liblzma's");
        }
    }
    return 0;
}
