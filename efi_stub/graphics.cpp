/*
 * Picks one of the firmware's graphics outputs, puts it in the mode the video option asked for and
 * describes the result in a configuration table. prepare_graphics_output drives the sequence: it
 * probes for handles, installs a zeroed table, then has setup_graphics_output choose the output,
 * choose and set the mode, and fill the record; a failure there withdraws the table again. Mode
 * selection reads video_request and falls back to the current mode when a request cannot be met.
 * Filling comes after SetMode, because it describes whatever mode is then current.
 */
#include "efi_stub/graphics.h"

#include "runtime/string.h"

#include "efi/graphics_output.h"
#include "efi/system_table.h"
#include "efi_stub/console.h"
#include "efi_stub/firmware.h"
#include "efi_stub/globals.h"

namespace quarn {
namespace {

using graphics_output = EFI_GRAPHICS_OUTPUT_PROTOCOL;
using mode_information = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

constexpr uint32_t list_wait_microseconds = 10000000;  // 10 s

// Names in the mode list, by pixel format; the last one for any other
// value. Kept as characters, not pointers, so the stub needs no relocation.
constexpr char pixel_format_names[][4] = {"rgb", "bgr", "", "blt", "xxx"};
// Also the number of formats with an entry of their own. The entry at index 2, bit masks, is empty
// because list_modes prints the depth in its place.
constexpr int32_t unnamed_pixel_format = 4;

// Compared unsigned: a negative format is no more usable than one above
// PixelBltOnly, and only rgb, bgr and bit masks can be described.
bool usable(const mode_information& info) { return static_cast<uint32_t>(info.PixelFormat) <= PixelBitMask; }

// An output whose Mode record and current mode's information are there to
// read: firmware may install the protocol with a null interface, and
// nothing forbids it a null record.
bool readable(const graphics_output* gop) {
    return gop != nullptr && gop->Mode != nullptr && gop->Mode->Info != nullptr;
}

uint8_t mode_depth(const mode_information& info) {
    const EFI_PIXEL_BITMASK& m = info.PixelInformation;
    return pixel_depth(info.PixelFormat, m.RedMask, m.GreenMask, m.BlueMask, m.ReservedMask);
}

// QueryMode into a copy of the firmware's information, which is freed at
// once. A query that succeeds without handing out information, or with
// less than a whole record of it, fails.
EFI_STATUS query_mode(graphics_output* gop, uint32_t mode_number, mode_information* out) {
    UINTN size = 0;
    mode_information* info = nullptr;
    EFI_STATUS status = gop->QueryMode(gop, mode_number, &size, &info);
    if (status != EFI_SUCCESS) return status;
    if (info == nullptr) return EFI_DEVICE_ERROR;
    if (size < sizeof(*info)) {
        status = EFI_DEVICE_ERROR;
    } else {
        *out = *info;
    }
    // The firmware allocated this copy for the caller, so a record that is too short is freed as
    // well; only the null case above has nothing to free.
    boot_services()->FreePool(info);
    return status;
}

// The first usable output of the handle list that is also a console
// output device, else the first usable one.
EFI_STATUS choose_graphics_output(const EFI_GUID& protocol, UINTN list_size, graphics_output** out) {
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_HANDLE* handles = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, list_size, reinterpret_cast<void**>(&handles));
    if (status != EFI_SUCCESS) return status;
    // LocateHandle overwrites the size it is given, so list_size stays untouched as the buffer's
    // real capacity.
    UINTN size = list_size;
    status = bs->LocateHandle(ByProtocol, &protocol, nullptr, &size, handles);
    if (status == EFI_SUCCESS) {
        const UINTN count = located_handle_count(size, list_size);
        graphics_output* first_usable = nullptr;
        graphics_output* chosen = nullptr;
        for (UINTN i = 0; i < count && chosen == nullptr; ++i) {
            graphics_output* gop = nullptr;
            if (bs->HandleProtocol(handles[i], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                   reinterpret_cast<void**>(&gop)) != EFI_SUCCESS ||
                !readable(gop) || !usable(*gop->Mode->Info)) {
                continue;
            }
            // Only the status of this lookup counts. A console output device ends the search at
            // once; any other usable output is merely remembered, and a later one does not replace
            // it.
            void* console = nullptr;
            if (bs->HandleProtocol(handles[i], &EFI_CONSOLE_OUT_DEVICE_GUID, &console) == EFI_SUCCESS) {
                chosen = gop;
            } else if (first_usable == nullptr) {
                first_usable = gop;
            }
        }
        if (chosen == nullptr) chosen = first_usable;
        if (chosen == nullptr) {
            status = EFI_NOT_FOUND;
        } else {
            *out = chosen;
        }
    }
    // Runs whether or not the search succeeded. The chosen interface is not part of this array, so
    // it stays valid afterwards.
    bs->FreePool(handles);
    return status;
}

// Each refusal answers with the current mode, so the caller sees no change to make and skips
// SetMode.
uint32_t requested_mode_number(graphics_output* gop) {
    const uint32_t current = gop->Mode->Mode;
    const uint32_t wanted = video_request.mode_or_width;
    if (wanted == current) return current;
    // Modes are numbered from 0: with a MaxMode of 5, a request for 4 goes on to the query and 5
    // is refused.
    if (wanted >= gop->Mode->MaxMode) {
        console_printf(error_line("ERROR: Requested mode is invalid\n"));
        return current;
    }
    mode_information info;
    if (query_mode(gop, wanted, &info) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Couldn't get mode information\n"));
        return current;
    }
    if (!usable(info)) {
        console_printf(error_line("ERROR: Invalid PixelFormat\n"));
        return current;
    }
    return wanted;
}

// A negative pixel_format and a zero depth match anything: 1024x768 with -1 and 32 accepts rgb and
// bgr modes, and bit-mask modes whose masks span 32 bits.
bool matches_resolution(const mode_information& info) {
    return info.HorizontalResolution == video_request.mode_or_width &&
           info.VerticalResolution == video_request.height &&
           (video_request.pixel_format < 0 || info.PixelFormat == video_request.pixel_format) &&
           (video_request.depth == 0 || mode_depth(info) == video_request.depth);
}

uint32_t requested_resolution(graphics_output* gop) {
    const uint32_t current = gop->Mode->Mode;
    // Testing the current mode first avoids a mode switch when it already fits, even if a
    // lower-numbered mode fits too.
    if (matches_resolution(*gop->Mode->Info)) return current;
    for (uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
        mode_information info;
        // The order of the tests matters: info holds nothing until query_mode succeeds, so usable
        // has to come last.
        if (n == current || query_mode(gop, n, &info) != EFI_SUCCESS || !usable(info)) continue;
        if (matches_resolution(info)) return n;
    }
    console_printf(error_line("ERROR: Couldn't find requested mode\n"));
    return current;
}

// The largest area, then the greatest depth; the current mode wins ties,
// then the lowest number.
uint32_t largest_mode(graphics_output* gop) {
    uint32_t best = gop->Mode->Mode;
    const mode_information* current = gop->Mode->Info;
    uint32_t best_area = current->HorizontalResolution * current->VerticalResolution;
    uint8_t best_depth = mode_depth(*current);
    for (uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
        mode_information info;
        if (n == gop->Mode->Mode || query_mode(gop, n, &info) != EFI_SUCCESS || !usable(info)) continue;
        const uint32_t area = info.HorizontalResolution * info.VerticalResolution;
        const uint8_t depth = mode_depth(info);
        // Strict comparisons make the mode already held win ties. From a current 1024x768 at 32
        // bits (area 786432), another 1024x768 at 32 bits changes nothing, while 1280x720 (area
        // 921600) takes over whatever its depth.
        if (area > best_area || (area == best_area && depth > best_depth)) {
            best = n;
            best_area = area;
            best_depth = depth;
        }
    }
    return best;
}

void list_modes(graphics_output* gop) {
    const uint32_t current = gop->Mode->Mode;
    console_printf("Available graphics modes are 0-%u\n", gop->Mode->MaxMode - 1);
    console_puts("  * = current mode\n  - = unusable mode\n");
    for (uint32_t n = 0; n < gop->Mode->MaxMode; ++n) {
        mode_information info;
        if (query_mode(gop, n, &info) != EFI_SUCCESS) continue;
        const int32_t format = info.PixelFormat;
        const int32_t name = format >= 0 && format < unnamed_pixel_format ? format : unnamed_pixel_format;
        // Zero for everything but bit masks, because %.0hhu prints nothing for 0: an rgb mode ends
        // in "-rgb", a bit-mask mode spanning 16 bits in "-16".
        const uint8_t depth = format == PixelBitMask ? mode_depth(info) : 0;
        console_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
                       usable(info) ? ' ' : '-', info.HorizontalResolution, info.VerticalResolution,
                       pixel_format_names[name], depth);
    }
    console_puts("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    EFI_STATUS status = wait_for_key_or_timeout(list_wait_microseconds, &key);
    // A timeout is a normal end of the pause. Other failures, such as a missing console input, can
    // return at once, so the stall keeps the list on screen for the same ten seconds.
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        console_printf(error_line("ERROR: Unable to read key, continuing in 10 seconds\n"));
        boot_services()->Stall(list_wait_microseconds);
    }
}

// Only names the mode; setup_graphics_output sets it. Listing the modes, like having no request,
// keeps the current one.
uint32_t choose_mode(graphics_output* gop) {
    switch (video_request.kind) {
        case video_request_mode:
            return requested_mode_number(gop);
        case video_request_resolution:
            return requested_resolution(gop);
        case video_request_auto:
            return largest_mode(gop);
        case video_request_list:
            list_modes(gop);
            return gop->Mode->Mode;
        default:
            return gop->Mode->Mode;
    }
}

// Leaves the unused bytes alone, so it relies on the record having been zeroed before it was
// installed.
void fill_framebuffer_info(framebuffer_info* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode) {
    const mode_information& info = *mode.Info;
    record->type = framebuffer_info_type;
    record->width = static_cast<uint16_t>(info.HorizontalResolution);
    record->height = static_cast<uint16_t>(info.VerticalResolution);
    // The 64-bit base is split over two fields that are not adjacent: 0x480000000 becomes base_low
    // 0x80000000 and base_high 4, and the nonzero high half later sets framebuffer_above_4g.
    record->base_low = static_cast<uint32_t>(mode.FrameBufferBase);
    record->base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
    record->page_count = 1;
    if (info.PixelFormat == PixelBitMask) {
        const EFI_PIXEL_BITMASK& m = info.PixelInformation;
        // With masks 0xf800, 0x07e0, 0x001f and 0, red is 5 bits at 11, green 6 at 5 and blue 5 at
        // 0. The depth is then 16, and 800 pixels per scan line give (800 * 16) >> 3 = 1600 bytes.
        mask_position_and_size(m.RedMask, &record->red_position, &record->red_size);
        mask_position_and_size(m.GreenMask, &record->green_position, &record->green_size);
        mask_position_and_size(m.BlueMask, &record->blue_position, &record->blue_size);
        mask_position_and_size(m.ReservedMask, &record->reserved_position, &record->reserved_size);
        const uint32_t depth = uint32_t{record->red_size} + record->green_size + record->blue_size +
                               record->reserved_size;
        record->depth = static_cast<uint16_t>(depth);
        record->line_length = static_cast<uint16_t>((info.PixelsPerScanLine * depth) >> 3);
    } else {
        // Without bit masks a pixel is four bytes, and any format that is not red-first is
        // described as blue-first.
        const bool red_first = info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
        record->red_size = 8;
        record->green_size = 8;
        record->blue_size = 8;
        record->reserved_size = 8;
        record->red_position = red_first ? 0 : 16;
        record->green_position = 8;
        record->blue_position = red_first ? 16 : 0;
        record->reserved_position = 24;
        record->depth = 32;
        // Uses PixelsPerScanLine, not the width, since lines may be padded: 1366 visible pixels in
        // lines of 1376 take 5504 bytes each.
        record->line_length = static_cast<uint16_t>(info.PixelsPerScanLine * 4);
    }
    // Computed from the stored fields, so it has to follow both branches. The line length is
    // widened to 32 bits first: 5504 * 768 is 4227072, far beyond 16 bits.
    record->size = uint32_t{record->line_length} * record->height;
    record->capabilities = framebuffer_filled | (record->base_high != 0 ? framebuffer_above_4g : 0);
}

}  // namespace

uint8_t pixel_depth(int32_t pixel_format, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                    uint32_t reserved_mask) {
    if (pixel_format != PixelBitMask) return 32;
    uint8_t position = 0;
    uint8_t size = 0;
    // Merging the masks counts the whole pixel at once: 0xff0000, 0xff00 and 0xff span 24 bits,
    // and a reserved mask of 0xff000000 makes it 32.
    mask_position_and_size(red_mask | green_mask | blue_mask | reserved_mask, &position, &size);
    return size;
}

void mask_position_and_size(uint32_t mask, uint8_t* position, uint8_t* size) {
    // Zero is handled apart because __builtin_ctz and __builtin_clz are undefined for it.
    if (mask == 0) {
        *position = 0;
        *size = 0;
        return;
    }
    const uint32_t lowest = static_cast<uint32_t>(__builtin_ctz(mask));
    // For 0x07e0 the lowest bit is 5 and the highest 10, so the size is 6. Holes inside a mask
    // count too: 0x5 has size 3.
    const uint32_t highest = 31 - static_cast<uint32_t>(__builtin_clz(mask));
    *position = static_cast<uint8_t>(lowest);
    *size = static_cast<uint8_t>(highest - lowest + 1);
}

EFI_STATUS wait_for_key_or_timeout(uint32_t microseconds, EFI_INPUT_KEY* key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = uefi_system_table->ConIn;
    if (input == nullptr) return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES* bs = boot_services();
    EFI_EVENT timer = nullptr;
    EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS) return status;
    // The timer counts in units of 100 ns.
    status = bs->SetTimer(timer, TimerRelative, uint64_t{microseconds} * 10);
    if (status == EFI_SUCCESS) {
        // The position in this array is what index reports: 0 for the key, 1 for the timer. The
        // key is read only in the first case, so *key is not filled in after a timeout.
        EFI_EVENT events[2] = {input->WaitForKey, timer};
        UINTN index = 0;
        status = bs->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS) status = index == 1 ? EFI_TIMEOUT : input->ReadKeyStroke(input, key);
    }
    // Reached on every path once the event exists, including a failed SetTimer, so the timer does
    // not outlive the wait.
    bs->CloseEvent(timer);
    return status;
}

framebuffer_info* install_framebuffer_info_table() {
    EFI_BOOT_SERVICES* bs = boot_services();
    framebuffer_info* record = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, sizeof(*record), reinterpret_cast<void**>(&record)) !=
        EFI_SUCCESS) {
        return nullptr;
    }
    // Pool memory arrives with arbitrary contents, so it is cleared before the table becomes
    // visible to anyone.
    memset(record, 0, sizeof(*record));
    // The firmware's table list keeps this pointer rather than a copy, so the record must stay
    // allocated for as long as it is installed.
    if (bs->InstallConfigurationTable(&framebuffer_info_table_guid, record) != EFI_SUCCESS) {
        bs->FreePool(record);
        return nullptr;
    }
    return record;
}

void remove_framebuffer_info_table(framebuffer_info* record) {
    if (record == nullptr) return;
    // Installing a null table deletes the entry for the GUID. This comes before the free, so that
    // the list does not point to released memory.
    boot_services()->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr);
    boot_services()->FreePool(record);
}

EFI_STATUS setup_graphics_output(framebuffer_info* record, const EFI_GUID& protocol, UINTN list_size) {
    graphics_output* gop = nullptr;
    EFI_STATUS status = choose_graphics_output(protocol, list_size, &gop);
    if (status != EFI_SUCCESS) return status;
    const uint32_t target = choose_mode(gop);
    // A failed SetMode is only reported; the record is then filled from whatever mode the output
    // is left in.
    if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to set requested mode\n"));
    }
    // SetMode replaces the record's information: an output left without
    // any has nothing to describe.
    if (!readable(gop)) return EFI_NOT_FOUND;
    fill_framebuffer_info(record, *gop->Mode);
    return EFI_SUCCESS;
}

framebuffer_info* prepare_graphics_output() {
    UINTN size = 0;
    // A query with no buffer: EFI_BUFFER_TOO_SMALL means that handles exist and size now holds the
    // bytes their list needs. Any other status ends the step before a table is installed.
    if (boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                      nullptr) != EFI_BUFFER_TOO_SMALL) {
        return nullptr;
    }
    framebuffer_info* record = install_framebuffer_info_table();
    if (record == nullptr) return nullptr;
    if (setup_graphics_output(record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        // Without this the kernel would find an installed record that describes no framebuffer.
        remove_framebuffer_info_table(record);
        return nullptr;
    }
    return record;
}

}  // namespace quarn
