// Single-call XZ decoder. The whole input and the whole output are handed over
// at once; the output written so far serves as the LZMA2 dictionary, so no
// dictionary buffer is allocated. All working memory comes from heap_alloc and
// goes back through heap_free at xz_decoder_end. CRC-32 checks use the caller's
// crc32_table (the standard reflected IEEE 802.3 table).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Mode of xz_decoder_init: only single-call decoding is offered.
inline constexpr uint32_t xz_single_call = 0;

// Result codes of xz_decoder_run.
enum xz_result : uint32_t {
    xz_not_finished = 0,
    xz_stream_end = 1,
    xz_unsupported_check = 2,
    xz_memory_error = 3,
    xz_memory_limit_error = 4,
    xz_format_error = 5,
    xz_options_error = 6,
    xz_data_error = 7,
    xz_buffer_error = 8,
};

// The buffer record of one run. In the image these are six 32-bit words.
struct xz_stream_buffers {
    const uint8_t* input;
    size_t input_position;
    size_t input_length;
    uint8_t* output;
    size_t output_position;
    size_t output_length;
};
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(xz_stream_buffers) == 24);
static_assert(offsetof(xz_stream_buffers, output) == 12);
static_assert(offsetof(xz_stream_buffers, output_length) == 20);
#endif

struct xz_decoder;

// A decoder, or null when heap_alloc refuses a block (after returning the
// blocks already taken).
xz_decoder* xz_decoder_init(uint32_t mode, uint32_t dictionary_limit);
xz_result xz_decoder_run(xz_decoder* decoder, xz_stream_buffers* buffers);
void xz_decoder_end(xz_decoder* decoder);

// 256 CRC-32 remainders, filled by the caller before the decoder is created.
extern uint32_t crc32_table[256];
}
