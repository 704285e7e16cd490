// The unpacking driver and the XZ wrapper.
#pragma once

#include <cstdint>

extern "C" {
using xz_error_callback = void (*)(const char* message);

// Builds crc32_table, decodes the whole stream [input, input + input_length)
// into output in one decoder run, writing at most output_length bytes, and
// releases the decoder. 0 when the stream was decoded to its end; -1 after
// passing the failure's message to error.
int xz_unpack(const uint8_t* input, int32_t input_length, uint8_t* output,
              uint32_t output_length, xz_error_callback error);

// Writes the kernel image at output from the payload, with boot_heap =
// [heap_start, heap_end). Returns only when the whole image is written.
void unpack_kernel(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end);

// Bounds of the payload: the XZ stream, then payload_size_word.
extern const uint8_t payload_start[];
extern const uint8_t payload_end[];
}

namespace quarn {
// The message xz_unpack reports for a decoder result other than stream end.
const char* xz_result_message(uint32_t result);
}
