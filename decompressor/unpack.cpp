/*
 * Expands the payload into the kernel image with one decoder run. unpack_kernel sets the heap
 * bounds first, because the decoder's memory comes from that heap, and then lets xz_unpack fill
 * the CRC table ahead of the decoder's creation. The error callback it passes is the halting
 * routine, so a failed decode stops the machine inside xz_unpack.
 */
#include "decompressor/unpack.h"

#include "decompressor/halt.h"
#include "decompressor/heap.h"
#include "xz/xz_decoder.h"

extern "C" {

uint32_t crc32_table[256];

int xz_unpack(const uint8_t* input, int32_t input_length, uint8_t* output,
              uint32_t output_length, xz_error_callback error) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        // Each pass drops the lowest bit and folds in the reflected polynomial when that bit was
        // 1. Entry 128 shifts down to 1 in seven passes, and the eighth makes it 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0);
        crc32_table[i] = r;
    }

    xz_decoder* decoder = xz_decoder_init(xz_single_call, 0);
    if (!decoder) {
        error("XZ decompressor ran out of memory");
        return -1;
    }
    xz_stream_buffers buffers{};
    buffers.input = input;
    buffers.input_position = 0;
    buffers.input_length = static_cast<uint32_t>(input_length);
    buffers.output = output;
    buffers.output_position = 0;
    buffers.output_length = output_length;
    const xz_result result = xz_decoder_run(decoder, &buffers);
    // Released before the result is looked at, so failure and success both give the memory back.
    xz_decoder_end(decoder);

    if (result == xz_stream_end) return 0;
    error(quarn::xz_result_message(result));
    return -1;
}

void unpack_kernel(uint8_t* output, uintptr_t start, uintptr_t end) {
    heap_start = start;
    heap_end = end;
    quarn::decompressor_puts("Uncompressing Quarn...");
    // payload_size_word bounds the output: a stream whose data runs longer
    // than the room planned for the kernel is corrupt, not written past it.
    const uintptr_t input_length = reinterpret_cast<uintptr_t>(payload_end) -
                                   reinterpret_cast<uintptr_t>(payload_start);
    // Assembled byte by byte as little-endian, so the word needs no alignment: bytes 00 00 80 00
    // give 0x00800000, or 8 MiB.
    const uint8_t* size_word = payload_start + input_length - 4;
    const uint32_t kernel_size = uint32_t{size_word[0]} | uint32_t{size_word[1]} << 8 |
                                 uint32_t{size_word[2]} << 16 | uint32_t{size_word[3]} << 24;
    const int result = xz_unpack(payload_start, static_cast<int32_t>(input_length), output,
                                 kernel_size, halt_with_message);
    if (result != 0) halt_with_message("decompressor returned an error");
    quarn::decompressor_puts(" done, booting the kernel.\n");
}

}  // extern "C"

const char* quarn::xz_result_message(uint32_t result) {
    switch (result) {
    case xz_memory_error:
        return "XZ decompressor ran out of memory";
    case xz_format_error:
        return "Input is not in the XZ format (wrong magic bytes)";
    case xz_options_error:
        return "Input was encoded with settings that are not supported by this XZ decoder";
    case xz_data_error:
    case xz_buffer_error:
        return "XZ-compressed data is corrupt";
    default:
        return "Bug in the XZ decompressor";
    }
}
