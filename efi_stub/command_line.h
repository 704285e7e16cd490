// The kernel's command line: the image's UTF-16 load options as at most
// 1023 bytes of UTF-8, and the few options that change the stub itself.
#pragma once

#include <cstdint>

#include "efi/loaded_image.h"
#include "efi/status.h"

#pragma GCC visibility push(hidden)
namespace quarn {

inline constexpr uint32_t command_line_max_length = 1023;

// Measures the raw load options, then returns them as a NUL-terminated UTF-8
// command line in loader-data pool (owned by the caller) and its buffer size
// (length + 1) in out_size; null, with out_size untouched, when the pool is
// exhausted. A longer text is cut at its last whitespace outside quotes.
char* convert_load_options(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* out_size);

// Acts on "quiet", "noinitrd", "efi=" and "video=efifb:"; "--" ends the
// options. Fails only when the pool refuses the working copy.
EFI_STATUS parse_command_line_options(const char* command_line);

// Splits off the argument at args in place (name, and value or null) and
// returns the start of the next argument or the terminating NUL.
char* next_command_line_argument(char* args, char** name, char** value);

// 1 when an item of the comma-separated list equals word, else 0.
int option_list_contains(const char* list, const char* word);

}  // namespace quarn
#pragma GCC visibility pop
