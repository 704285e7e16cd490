// The decoder's ARM test program: decodes the stream QEMU placed in memory
// with the image's own objects (decoder, heap, string routines) and checks
// the result, the output's CRC-32 and that nothing was written past the
// bound. The case record and the stream are loaded by QEMU as blobs.
#include <cstddef>
#include <cstdint>

#include "decompressor/heap.h"
#include "xz/xz_crc32.h"
#include "xz/xz_decoder.h"

extern "C" void xz_arm_write0(const char* text);

uint32_t crc32_table[256];

namespace {

// Laid by the test script at case_address: what to decode and what to expect.
struct arm_case {
    uint32_t magic;  // "XZTC"
    uint32_t stream_length;
    uint32_t bound;  // output length handed to the decoder; all ones: none
    uint32_t expected_result;
    uint32_t expected_length;  // output bytes on stream end
    uint32_t expected_crc;     // their CRC-32
};
static_assert(sizeof(arm_case) == 24);

constexpr uintptr_t case_address = 0x00700000;
constexpr uintptr_t stream_address = 0x00800000;
constexpr uintptr_t output_address = 0x02000000;
constexpr uint32_t guard_length = 64;
constexpr uint8_t guard_byte = 0xCD;

alignas(8) uint8_t heap_memory[64 * 1024];

int fail(const char* why) {
    xz_arm_write0("xz_arm: FAIL: ");
    xz_arm_write0(why);
    xz_arm_write0("\n");
    return 1;
}

}  // namespace

extern "C" int xz_arm_main() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        crc32_table[i] = r;
    }
    const auto* c = reinterpret_cast<const arm_case*>(case_address);
    if (c->magic != 0x4354585Au) return fail("no case record");
    // The heap as the boot leaves it: not cleared.
    for (auto& b : heap_memory) b = 0xA5;
    heap_start = reinterpret_cast<uintptr_t>(heap_memory);
    heap_end = heap_start + sizeof heap_memory;
    auto* out = reinterpret_cast<uint8_t*>(output_address);
    const bool bounded = c->bound != 0xFFFFFFFFu;
    if (bounded)
        for (uint32_t i = 0; i < guard_length; ++i) out[c->bound + i] = guard_byte;

    xz_decoder* d = xz_decoder_init(xz_single_call, 0);
    if (d == nullptr) return fail("init");
    xz_stream_buffers b{reinterpret_cast<const uint8_t*>(stream_address), 0, c->stream_length,
                        out, 0, c->bound};
    const xz_result r = xz_decoder_run(d, &b);
    xz_decoder_end(d);
    if (heap_live_count != 0) return fail("heap blocks not returned");
    if (r != c->expected_result) return fail("result");
    if (bounded)
        for (uint32_t i = 0; i < guard_length; ++i)
            if (out[c->bound + i] != guard_byte) return fail("written past the bound");
    if (r == xz_stream_end &&
        (b.output_position != c->expected_length || xz::crc32_update(0, out, b.output_position) != c->expected_crc))
        return fail("output");
    xz_arm_write0("xz_arm: ok\n");
    return 0;
}
