/*
 * Turns the firmware's UTF-16 load options into a UTF-8 command line and picks out the options
 * meant for the stub. Conversion takes two passes: one counts the bytes and settles where to cut,
 * the next formats that many into a pool buffer. Parsing works on a private copy, since the
 * splitter writes NULs into its text, and records what it finds in the stub's globals or passes it
 * to the video parser.
 */
#include "efi_stub/command_line.h"

#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/formatter.h"
#include "efi_stub/globals.h"
#include "efi_stub/tpm_measure.h"
#include "efi_stub/video_option.h"
#include "runtime/string.h"

namespace quarn {
namespace {

// The command line's space class: the control characters 0x09 to 0x0D, the
// space and Latin-1's no-break space.
bool is_command_line_space(char c) {
    // Where char is signed, byte 0xa0 would be negative and miss the last comparison.
    uint8_t byte = static_cast<uint8_t>(c);
    return (byte >= 0x09 && byte <= 0x0d) || byte == 0x20 || byte == 0xa0;
}

bool is_load_option_space(CHAR16 unit) { return (unit >= 0x09 && unit <= 0x0d) || unit == 0x20; }

char* skip_spaces(char* p) {
    while (is_command_line_space(*p)) ++p;
    return p;
}

// Bytes of UTF-8 that the load options give, up to a NUL or line feed; cut
// at the last whitespace outside quotes when they reach 1024 bytes.
uint32_t command_line_length(const CHAR16* units, uint32_t count) {
    // length counts UTF-8 bytes; cut is the length just before the latest unquoted space.
    uint32_t length = 0;
    uint32_t cut = 0;
    bool in_quotes = false;
    for (uint32_t i = 0; i < count; ++i) {
        CHAR16 unit = units[i];
        if (unit == 0 || unit == u'\n') break;
        if (unit < 0x80) {
            if (unit == u'"') in_quotes = !in_quotes;
            else if (!in_quotes && is_load_option_space(unit)) cut = length;
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (unit >= 0xd800 && unit <= 0xdbff) {
            // A high surrogate with nothing after it ends the text uncounted; one followed by a
            // unit that is not a low surrogate counts 3 bytes, and that unit is then examined by
            // itself.
            if (i + 1 == count) break;
            if (units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
                length += 4;
                ++i;
            } else {
                length += 3;
            }
        } else {
            length += 3;
        }
        // 1023 letters and a space set cut to 1023 and length to 1024, so all the letters survive.
        // If no space came outside quotes, cut is still 0 and the command line ends up empty.
        if (length >= command_line_max_length + 1) {
            console_printf(error_line("ERROR: Command line is too long: truncated to %d bytes\n"),
                           static_cast<int32_t>(cut));
            return cut;
        }
    }
    return length;
}

}  // namespace

char* convert_load_options(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* out_size) {
    const CHAR16* options = static_cast<const CHAR16*>(image->LoadOptions);
    uint32_t options_size = image->LoadOptionsSize;
    if (options_size != 0 && options != nullptr) {
        measure_tagged_event(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(options)),
                             options_size, measured_event_load_options);
    }

    uint32_t length = options == nullptr ? 0 : command_line_length(options, options_size / 2);

    char* command_line = nullptr;
    if (boot_services()->AllocatePool(EfiLoaderData, length + 1,
                                      reinterpret_cast<void**>(&command_line)) != EFI_SUCCESS) {
        return nullptr;
    }
    // With length 0 the options are never read, so a null pointer is fine.
    snprintf(command_line, length + 1, "%.*ls", static_cast<int32_t>(length), options);
    *out_size = static_cast<int32_t>(length + 1);
    return command_line;
}

// For video="efifb:x=1" quiet the first '=' sets split to 5 and the space after the closing quote
// ends the scan. The result is the name video, the value efifb:x=1 without its quotes, and a
// pointer to quiet.
char* next_command_line_argument(char* args, char** name, char** value) {
    bool in_quotes = false;
    bool quoted = false;
    if (*args == '"') {
        ++args;
        in_quotes = true;
        quoted = true;
    }

    uint32_t split = 0;
    uint32_t i = 0;
    for (; args[i] != '\0'; ++i) {
        if (is_command_line_space(args[i]) && !in_quotes) break;
        // Only the first '=' past position 0 splits, so =a=b has the name =a and the value b.
        if (split == 0 && i != 0 && args[i] == '=') {
            split = i;
        } else if (args[i] == '"') {
            in_quotes = !in_quotes;
        }
    }

    *name = args;
    if (split != 0) {
        args[split] = '\0';
        *value = args + split + 1;
        if (**value == '"') {
            ++*value;
            if (args[i - 1] == '"') args[i - 1] = '\0';
        }
    } else {
        *value = nullptr;
    }

    // An argument quoted as a whole lost its opening quote above; here its closing one goes, so
    // "a=b c" yields the name a and the value b c.
    if (quoted && i != 0 && args[i - 1] == '"') args[i - 1] = '\0';

    if (args[i] == '\0') return args + i;
    args[i] = '\0';
    return skip_spaces(args + i + 1);
}

// Compares only at the start of an item and demands a comma or NUL after the word, so
// disable_early_pci_dma is not found inside no_disable_early_pci_dma.
int option_list_contains(const char* list, const char* word) {
    size_t word_length = strlen(word);
    const char* item = list;
    for (;;) {
        if (strncmp(item, word, word_length) == 0 &&
            (item[word_length] == ',' || item[word_length] == '\0')) {
            return 1;
        }
        const char* comma = strchr(item, ',');
        if (comma == nullptr) return 0;
        item = comma + 1;
    }
}

EFI_STATUS parse_command_line_options(const char* command_line) {
    if (command_line == nullptr) return EFI_SUCCESS;

    uint32_t n = static_cast<uint32_t>(strnlen(command_line, command_line_max_length));
    char* copy = nullptr;
    EFI_STATUS status =
        boot_services()->AllocatePool(EfiLoaderData, n + 1, reinterpret_cast<void**>(&copy));
    if (status != EFI_SUCCESS) return status;
    memcpy(copy, command_line, n);
    copy[n] = '\0';

    char* args = skip_spaces(copy);
    while (*args != '\0') {
        char* name;
        char* value;
        args = next_command_line_argument(args, &name, &value);

        if (strcmp(name, "--") == 0 && value == nullptr) break;
        if (strcmp(name, "quiet") == 0) {
            console_log_level = 4;
        } else if (strcmp(name, "noinitrd") == 0) {
            noinitrd_flag = 1;
        } else if (strcmp(name, "efi") == 0 && value != nullptr) {
            if (option_list_contains(value, "novamap")) novamap_flag = 1;
            if (option_list_contains(value, "disable_early_pci_dma")) disable_pci_dma_flag = 1;
            // Tested after the positive form, so it wins when one list holds both, whatever their
            // order; across separate efi= options the later one decides.
            if (option_list_contains(value, "no_disable_early_pci_dma")) disable_pci_dma_flag = 0;
            if (option_list_contains(value, "debug")) console_log_level = 10;
        } else if (strcmp(name, "video") == 0 && value != nullptr &&
                   strncmp(value, "efifb:", 6) == 0) {
            parse_video_option(value + 6);
        }
    }

    boot_services()->FreePool(copy);
    return EFI_SUCCESS;
}

}  // namespace quarn
