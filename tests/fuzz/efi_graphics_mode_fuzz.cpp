// A "video=efifb:" request applied to an arbitrary mode list: the first
// bytes describe the graphics output (mode count, current mode, whether a
// key is typed, whether a failing QueryMode fails, succeeds without
// information or hands out less than a whole record, and per mode its
// resolution, pixel format, masks, scan line and whether QueryMode fails),
// the rest is the option's text after "efifb:". setup_graphics_output must
// fill the record from the mode the output ends in, set only modes it may
// use, and leave nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/graphics.h"
#include "efi_stub/video_option.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_graphics.h"
#include "tests/fake_firmware/fake_key_wait.h"

namespace {

constexpr size_t mode_bytes = 14;

uint32_t take(const uint8_t*& p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(*p++) << (8 * i);
    return v;
}

// A mask from a position and a size byte, so that the fuzzer reaches
// sensible ones as easily as odd ones.
uint32_t mask(uint8_t position, uint8_t size) {
    position &= 31;
    size &= 63;
    if (size == 0) return 0;
    uint64_t m = size >= 32 ? 0xffffffffull : ((1ull << size) - 1);
    return uint32_t(m << position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t* p = data;
    const uint32_t count = 1 + (*p++ & 7);
    const uint8_t control = *p++;
    const uint32_t current = *p++ % count;
    if (size < 3 + count * mode_bytes) return 0;
    std::vector<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> modes;
    std::vector<bool> query_fails;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t width = take(p, 2), height = take(p, 2);
        const int32_t format = int8_t(*p++) % 6;
        const uint8_t b[8] = {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
        p += 8;
        const uint8_t flags = *p++;
        EFI_PIXEL_BITMASK masks = {mask(b[0], b[1]), mask(b[2], b[3]), mask(b[4], b[5]), mask(b[6], b[7])};
        modes.push_back(quarn::fake::mode_info(width, height, format, masks, width + (flags >> 1)));
        query_fails.push_back(flags & 1);
    }
    std::string option(reinterpret_cast<const char*>(p), size - (p - data));
    option = option.c_str();  // up to the first NUL, as the parser sees it

    quarn::fake::fake_firmware fw;
    quarn::fake::fake_key_wait keys{fw};
    if (control & 1) keys.type_key({0, u'k'});
    quarn::fake::fake_graphics_output gop{fw, modes, current, (control & 2) != 0,
                                          (control & 4) ? 0x1200000000ull : 0x80000000ull};
    for (uint32_t i = 0; i < count; ++i) {
        if (!query_fails[i]) continue;
        if (control & 16) {
            gop.query_without_information_of(i);
        } else if (control & 32) {
            gop.query_with_size_of(i, 20);
        } else {
            gop.fail_query_of(i);
        }
    }
    if (control & 8) fw.fail_call(quarn::fake::service::GopSetMode, 1, EFI_DEVICE_ERROR);
    quarn::parse_video_option(option.c_str());

    auto* record = fw.low_new<quarn::framebuffer_info>();
    UINTN list_size = 0;
    fw.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &list_size, nullptr);
    const EFI_STATUS status = quarn::setup_graphics_output(record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, list_size);
    if (!fw.live_pool().empty()) std::abort();
    // Formats are compared unsigned: a negative one is unusable.
    auto usable = [](const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& m) { return uint32_t(m.PixelFormat) <= PixelBitMask; };
    const bool current_usable = usable(modes[current]);
    if (!current_usable) {
        // The only output is unusable: nothing is written.
        if (status != EFI_NOT_FOUND || !gop.set_mode_calls().empty()) std::abort();
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        for (size_t i = 0; i < sizeof(*record); ++i) {
            if (bytes[i] != 0) std::abort();
        }
        return 0;
    }
    if (status != EFI_SUCCESS || gop.set_mode_calls().size() > 1) std::abort();
    for (UINT32 m : gop.set_mode_calls()) {
        if (m >= count || m == current || !usable(modes[m]) || query_fails[m]) std::abort();
    }
    const auto& final_mode = modes[gop.current_mode()];
    if (record->type != 0x70 || record->width != uint16_t(final_mode.HorizontalResolution) ||
        record->height != uint16_t(final_mode.VerticalResolution) || record->page_count != 1 ||
        (record->capabilities & 1) == 0 || record->size != uint32_t(record->line_length) * record->height ||
        ((record->capabilities & 2) != 0) != ((control & 4) != 0)) {
        std::abort();
    }
    // The key is read at most once, and only by the list; any wait is closed.
    if (keys.keys_read() > 1) std::abort();
    for (const auto& e : keys.events()) {
        if (!e.closed) std::abort();
    }
    return 0;
}
