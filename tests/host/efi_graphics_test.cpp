// Graphics output and the framebuffer-information table: the size probe
// and the record's installation, the choice among outputs, the mode that
// video_request asks for with each failure line, the mode list and its wait
// for a key, and the record's bytes at their offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi/graphics_output.h"
#include "efi/guid.h"
#include "efi_stub/globals.h"
#include "efi_stub/graphics.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_graphics.h"
#include "tests/fake_firmware/fake_key_wait.h"

namespace {

using quarn::framebuffer_info;
using quarn::video_request;
using quarn::video_request_record;
using quarn::fake::fake_firmware;
using quarn::fake::fake_graphics_output;
using quarn::fake::fake_key_wait;
using quarn::fake::mode_info;
using quarn::fake::service;
using mode = EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// The table's GUID written out again, so that a slip in the stub's copy shows.
constexpr EFI_GUID framebuffer_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// Eight bits a colour with nothing reserved, so the sizes add up to a 24-bit pixel and not the 32
// of the two fixed formats: red sits at position 16, green at 8, blue at 0.
constexpr EFI_PIXEL_BITMASK masks_888 = {0xff0000, 0xff00, 0xff, 0};
// Two bytes a pixel: red is 5 bits at position 11, green 6 at position 5, blue 5 at position 0.
constexpr EFI_PIXEL_BITMASK masks_565 = {0xf800, 0x07e0, 0x001f, 0};

// A scan line left at 0 stands for one as long as the mode is wide: the records expected below
// have 3200 bytes a line for rgb(800, 600), which is 800 pixels of 4 bytes.
mode rgb(UINT32 w, UINT32 h, UINT32 scan_line = 0) { return mode_info(w, h, PixelRedGreenBlueReserved8BitPerColor, {}, scan_line); }
mode bgr(UINT32 w, UINT32 h, UINT32 scan_line = 0) { return mode_info(w, h, PixelBlueGreenRedReserved8BitPerColor, {}, scan_line); }
mode bitmask(UINT32 w, UINT32 h, EFI_PIXEL_BITMASK m, UINT32 scan_line = 0) { return mode_info(w, h, PixelBitMask, m, scan_line); }
mode blt(UINT32 w, UINT32 h) { return mode_info(w, h, PixelBltOnly); }

// Writes the global that the stub reads its request from. The second argument is a mode number for
// video_request_mode and a width for a resolution. The defaults of -1 for format and 0 for depth
// leave both open, so a resolution then matches on its size alone.
void request(uint32_t kind, uint32_t mode_or_width = 0, uint32_t height = 0, int32_t format = -1, uint8_t depth = 0) {
    video_request = {kind, mode_or_width, height, format, depth};
}

// One firmware with its keyboard and outputs, built afresh for each case so that call counts,
// console text and pool blocks start from nothing. The order of the members matters: keys and
// outputs hold on to fw, so fw has to be constructed first and destroyed last.
struct graphics_world {
    fake_firmware fw;
    fake_key_wait keys{fw};
    // Held by pointer so that the reference add() returns stays good when a later add() makes the
    // vector grow.
    std::vector<std::unique_ptr<fake_graphics_output>> outputs;

    // video_request is a global and outlives the world, so a request left by an earlier case would
    // otherwise change the mode in this one.
    graphics_world() { request(quarn::video_request_none); }

    // The value of current is an index into modes. The frame buffer's default address lies below 4
    // GiB, so the record's upper address half stays 0 unless a case passes a higher one.
    fake_graphics_output& add(std::vector<mode> modes, UINT32 current, bool console_out = false,
                              EFI_PHYSICAL_ADDRESS frame_buffer = 0x80000000) {
        outputs.push_back(std::make_unique<fake_graphics_output>(fw, std::move(modes), current, console_out, frame_buffer));
        return *outputs.back();
    }

    // setup_graphics_output into a zeroed record in low memory, with the
    // list size that the probe would report.
    EFI_STATUS setup(framebuffer_info* record) {
        // With no buffer and a size of 0 the call can only report the bytes needed, so its status
        // is ignored. It still counts as a LocateHandle call, which matters to a test that fails a
        // call by its number.
        UINTN size = 0;
        fw.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
        return quarn::setup_graphics_output(record, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    }
    framebuffer_info* record() { return fw.low_new<framebuffer_info>(); }

    // Finds the record by GUID in the configuration table and gives null when no entry has it.
    // Callers can therefore compare the result directly with the pointer the stub returned, null
    // included.
    void* installed() const {
        auto* st = const_cast<fake_firmware&>(fw).system_table();
        for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
            if (efi_guid_equal(st->ConfigurationTable[i].VendorGuid, framebuffer_guid)) {
                return st->ConfigurationTable[i].VendorTable;
            }
        }
        return nullptr;
    }
};

// Console lines end in a carriage return and a line feed, so the text has to match with both.
std::string error(const char* text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// The 64 bytes a record holds, written field by field at the offsets the
// kernel reads.
struct expected_record {
    uint16_t width, height, depth;
    uint64_t base;
    // Bytes per line, not pixels. The field has 16 bits, so a longer line is cut to its low half,
    // and size is worked out from the cut value.
    uint16_t line_length;
    uint8_t colours[8];  // red, green, blue, reserved: size then position
    uint32_t size;
};

// Builds the whole record from zeros, so a comparison also catches a stray write to a byte that no
// field here covers. Values go in lowest byte first, whatever the host's own byte order.
std::vector<uint8_t> bytes_of(const expected_record& e) {
    std::vector<uint8_t> b(64, 0);
    auto put = [&](size_t at, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0x0f] = 0x70;
    put(0x12, e.width, 2);
    put(0x14, e.height, 2);
    put(0x16, e.depth, 2);
    // The address is split: the low 32 bits go here and the high 32 bits to 0x3a. For 0x123456000
    // that puts 0x23456000 here and 1 there.
    put(0x18, uint32_t(e.base), 4);
    put(0x1c, e.size, 4);
    put(0x24, e.line_length, 2);
    for (size_t i = 0; i < 8; ++i) b[0x26 + i] = e.colours[i];
    put(0x32, 1, 2);
    // Bit 1 joins bit 0 only when the address needs its upper half, so a reader knows whether to
    // use the four bytes at 0x3a. A base of 0x80000000 gives 1, and 0x123456000 gives 3.
    put(0x36, (e.base >> 32) != 0 ? 3 : 1, 4);
    put(0x3a, uint32_t(e.base >> 32), 4);
    return b;
}

// Copies the record's raw memory, not its named fields, so a field that moved to another offset
// shows up as a difference.
std::vector<uint8_t> bytes_of(const framebuffer_info* record) {
    const auto* p = reinterpret_cast<const uint8_t*>(record);
    return {p, p + 64};
}

// The position is that of the lowest set bit, and the size runs from there up to the highest set
// bit. For 0xf800 these are bits 11 to 15, giving 11 and 5; for 0x00f0000f they are bits 0 to 23,
// giving 24 although only eight bits are set.
TEST(EfiGraphics, MaskPositionSizeAndDepth) {
    const struct {
        uint32_t mask;
        uint8_t position, size;
    } masks[] = {
        {0, 0, 0}, {0xff, 0, 8}, {0xf800, 11, 5}, {0x07e0, 5, 6}, {0x80000000, 31, 1}, {0xffffffff, 0, 32},
        {0x00f0000f, 0, 24},  // a gap inside counts
    };
    for (const auto& m : masks) {
        // Filled with a value that no case expects, so an output the function left unwritten would
        // show, above all for the zero mask, where both must become 0.
        uint8_t position = 0xaa, size = 0xaa;
        quarn::mask_position_and_size(m.mask, &position, &size);
        EXPECT_EQ(position, m.position) << std::hex << m.mask;
        EXPECT_EQ(size, m.size) << std::hex << m.mask;
    }
    EXPECT_EQ(quarn::pixel_depth(PixelBitMask, 0xff0000, 0xff00, 0xff, 0), 24);
    EXPECT_EQ(quarn::pixel_depth(PixelBitMask, 0xf800, 0x07e0, 0x001f, 0), 16);
    // The masks are measured together: red and blue alone hold 16 bits but reach from bit 0 to bit
    // 23. The record's depth is reckoned differently, as the sum of the separate sizes, so the two
    // can disagree when masks overlap or leave gaps.
    EXPECT_EQ(quarn::pixel_depth(PixelBitMask, 0xff0000, 0, 0xff, 0), 24);  // a span, gaps included
    EXPECT_EQ(quarn::pixel_depth(PixelBitMask, 0, 0, 0, 0), 0);
    EXPECT_EQ(quarn::pixel_depth(PixelBitMask, 0, 0, 0, 0xffffffff), 32);
    // Outside PixelBitMask the masks are ignored. The 0xff passed here would give 8 if it were
    // looked at, but the answer is 32, for unknown and negative formats too.
    for (int32_t format : {0, 1, 3, 7, -1}) EXPECT_EQ(quarn::pixel_depth(format, 0xff, 0, 0, 0), 32) << format;
}

// The line length comes from the scan line and not the visible width: 832 pixels of 4 bytes make
// 3328, and 700 pixels at 16 bits make 1400. In the last case 70000 is cut to 4464 and 280000 to
// 17856, and the size follows from the cut length: 17856 * 2 = 35712.
TEST(EfiGraphics, RecordFromTheFinalMode) {
    const struct {
        const char* name;
        mode m;
        uint64_t base;
        expected_record want;
    } cases[] = {
        {"rgb", rgb(800, 600, 832), 0x10000000, {800, 600, 32, 0x10000000, 3328, {8, 0, 8, 8, 8, 16, 8, 24}, 3328 * 600}},
        {"bgr", bgr(1024, 768), 0x80000000, {1024, 768, 32, 0x80000000, 4096, {8, 16, 8, 8, 8, 0, 8, 24}, 4096 * 768}},
        {"bitmask 24 bits", bitmask(1920, 1080, masks_888), 0x40000000,
         {1920, 1080, 24, 0x40000000, 5760, {8, 16, 8, 8, 8, 0, 0, 0}, 5760 * 1080}},
        {"bitmask 5-6-5", bitmask(640, 480, masks_565, 700), 0x40000000,
         {640, 480, 16, 0x40000000, 1400, {5, 11, 6, 5, 5, 0, 0, 0}, 1400 * 480}},
        {"bitmask without bits", bitmask(640, 480, {}), 0x40000000, {640, 480, 0, 0x40000000, 0, {}, 0}},
        // Overlapping masks: the depth is the sum of the sizes.
        {"bitmask overlapping", bitmask(100, 10, {0xffff, 0xff, 0, 0}), 0x1000,
         {100, 10, 24, 0x1000, 300, {16, 0, 8, 0, 0, 0, 0, 0}, 3000}},
        {"framebuffer above 4 GiB", rgb(800, 600), 0x0000000123456000ull,
         {800, 600, 32, 0x0000000123456000ull, 3200, {8, 0, 8, 8, 8, 16, 8, 24}, 3200 * 600}},
        {"resolution wider than 16 bits", rgb(70000, 2, 70000), 0x1000,
         {4464, 2, 32, 0x1000, uint16_t(280000), {8, 0, 8, 8, 8, 16, 8, 24}, uint32_t(uint16_t(280000)) * 2}},
    };
    for (const auto& c : cases) {
        graphics_world w;
        w.add({c.m}, 0, false, c.base);
        framebuffer_info* record = w.record();
        EXPECT_EQ(w.setup(record), EFI_SUCCESS) << c.name;
        EXPECT_EQ(bytes_of(record), bytes_of(c.want)) << c.name;
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
        // The handle list is a pool block that setup has to free before it returns. The record
        // does not count here, since low_new takes it from elsewhere.
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
    }
}

// What an output hands out in place of its protocol, its Mode record or
// its current mode's information.
enum class null_form { none, interface, mode_record, information };

// The first usable output that is also a console wins. Without one the first usable output serves,
// and with no usable output the step reports EFI_NOT_FOUND. The outputs in a case differ in width,
// so the record's width tells which was chosen.
TEST(EfiGraphics, ChoiceAmongOutputs) {
    struct output {
        mode current;
        bool console_out;
        bool protocol_fails = false;
        null_form null = null_form::none;
    };
    const struct {
        const char* name;
        std::vector<output> outputs;
        int chosen;  // -1: none usable
        UINTN list_excess = 0;  // bytes LocateHandle reports beyond those it wrote
    } cases[] = {
        {"only the second is a console", {{rgb(640, 480), false}, {rgb(800, 600), true}}, 1},
        {"neither is a console", {{rgb(640, 480), false}, {rgb(800, 600), false}}, 0},
        {"the console is Blt only", {{blt(640, 480), true}, {rgb(800, 600), false}}, 1},
        {"the first console wins", {{rgb(640, 480), false}, {rgb(800, 600), true}, {rgb(1024, 768), true}}, 1},
        {"the output of a failing handle", {{rgb(640, 480), true, true}, {rgb(800, 600), false}}, 1},
        {"a format above PixelBltOnly", {{mode_info(640, 480, 4), true}, {bitmask(800, 600, masks_888), false}}, 1},
        {"all Blt only", {{blt(640, 480), true}, {blt(800, 600), false}}, -1},
        // Compared unsigned, a negative format is unusable.
        {"a format of 0xffffffff", {{mode_info(640, 480, -1), true}, {rgb(800, 600), false}}, 1},
        // Null forms are skipped like a failing handle, and the next usable
        // output still serves.
        {"a null interface", {{rgb(640, 480), true, false, null_form::interface}, {rgb(800, 600), false}}, 1},
        {"a null Mode record", {{rgb(640, 480), true, false, null_form::mode_record}, {rgb(800, 600), false}}, 1},
        {"a null current mode", {{rgb(640, 480), true, false, null_form::information}, {rgb(800, 600), false}}, 1},
        {"only null forms", {{rgb(640, 480), true, false, null_form::interface},
                             {rgb(800, 600), true, false, null_form::information}}, -1},
        // Only the handles that the list's buffer holds are walked.
        {"a list reported longer than its buffer", {{rgb(640, 480), false}, {rgb(800, 600), false}}, 0,
         2 * sizeof(EFI_HANDLE)},
    };
    for (const auto& c : cases) {
        graphics_world w;
        // The excess makes the reported size larger than the list really is. Walking by that size
        // would read two handles past the ones written.
        w.fw.overstate_handle_lists(c.list_excess);
        for (const output& o : c.outputs) {
            if (o.null == null_form::interface) {
                EFI_HANDLE handle = w.fw.create_handle();
                w.fw.install_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr);
                // Marks the handle as a console as well, so it would be preferred over the next
                // output if the null interface were not skipped first.
                w.fw.install_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
                continue;
            }
            fake_graphics_output& gop = w.add({o.current}, 0, o.console_out);
            if (o.null == null_form::mode_record) gop.drop_mode_record();
            if (o.null == null_form::information) gop.drop_mode_information();
        }
        // HandleProtocol calls: the probe of each handle, then its
        // console-out query when usable; fail the first one of a failing handle.
        unsigned call = 1;
        for (const output& o : c.outputs) {
            if (o.protocol_fails) {
                w.fw.fail_call(service::HandleProtocol, call, EFI_UNSUPPORTED);
                break;
            }
            // A usable output takes two calls and one skipped at the probe takes one, so a failing
            // handle placed after a usable first one would be hit at call 3. The cast makes a
            // format of -1 the largest value, which counts as unusable, just as the stub sees it.
            call += o.null == null_form::none && uint32_t(o.current.PixelFormat) <= PixelBitMask ? 2 : 1;
        }
        framebuffer_info* record = w.record();
        EFI_STATUS status = w.setup(record);
        if (c.chosen < 0) {
            EXPECT_EQ(status, EFI_NOT_FOUND) << c.name;
            // A record that describes nothing must stay zero, so no half-filled fields are left
            // behind.
            EXPECT_EQ(bytes_of(record), std::vector<uint8_t>(64, 0)) << c.name;
        } else {
            EXPECT_EQ(status, EFI_SUCCESS) << c.name;
            EXPECT_EQ(record->width, c.outputs[c.chosen].current.HorizontalResolution) << c.name;
        }
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
    }
}

// A request that can't be met is not an error for the step: it prints its line, keeps mode 1 and
// still fills the record. Among modes that match a resolution the lowest number is taken, so
// 1280x1024 at depth 32 gives 6, not 7. Auto settles on 9 because the larger modes 10 and 11 can't
// be read.
TEST(EfiGraphics, RequestedModes) {
    const std::vector<mode> modes = {
        rgb(640, 480),                      // 0
        bgr(800, 600),                      // 1 (current)
        blt(1024, 768),                     // 2
        rgb(800, 600),                      // 3
        bitmask(1280, 720, masks_888),      // 4
        rgb(1024, 768),                     // 5: QueryMode fails
        bgr(1280, 1024),                    // 6
        rgb(1280, 1024),                    // 7
        bitmask(1280, 1024, masks_565),     // 8
        rgb(1920, 1080),                    // 9
        rgb(2560, 1600),                    // 10: QueryMode succeeds without information
        rgb(3840, 2160),                    // 11: QueryMode hands out 20 bytes of information
    };
    const struct {
        const char* name;
        video_request_record r;
        // Empty where the mode stays as it is. That includes asking for the mode already current,
        // which must not lead to a SetMode call.
        std::vector<UINT32> set_modes;
        const char* line;  // error line, or null
    } cases[] = {
        {"none", {0, 0, 0, -1, 0}, {}, nullptr},
        {"an unknown kind", {7, 3, 0, -1, 0}, {}, nullptr},
        {"mode number of the current mode", {1, 1, 0, -1, 0}, {}, nullptr},
        {"mode number", {1, 6, 0, -1, 0}, {6}, nullptr},
        {"mode number MaxMode", {1, 12, 0, -1, 0}, {}, "Requested mode is invalid"},
        {"mode number far too large", {1, 0xffffffff, 0, -1, 0}, {}, "Requested mode is invalid"},
        {"mode number whose query fails", {1, 5, 0, -1, 0}, {}, "Couldn't get mode information"},
        {"mode number whose query has no information", {1, 10, 0, -1, 0}, {}, "Couldn't get mode information"},
        {"mode number whose information is short", {1, 11, 0, -1, 0}, {}, "Couldn't get mode information"},
        {"mode number of a Blt-only mode", {1, 2, 0, -1, 0}, {}, "Invalid PixelFormat"},
        {"current resolution, any depth", {2, 800, 600, -1, 0}, {}, nullptr},
        {"current resolution in another format", {2, 800, 600, 0, 0}, {3}, nullptr},
        {"resolution with depth 32 matches bgr", {2, 1280, 1024, -1, 32}, {6}, nullptr},
        {"resolution in rgb skips bgr", {2, 1280, 1024, 0, 0}, {7}, nullptr},
        {"resolution with depth 16 takes the bitmask", {2, 1280, 1024, -1, 16}, {8}, nullptr},
        {"resolution of a Blt-only or failing mode", {2, 1024, 768, -1, 0}, {}, "Couldn't find requested mode"},
        {"resolution of a mode without information", {2, 2560, 1600, -1, 0}, {}, "Couldn't find requested mode"},
        {"resolution of a mode with short information", {2, 3840, 2160, -1, 0}, {}, "Couldn't find requested mode"},
        {"resolution with a depth nobody has", {2, 1280, 720, -1, 32}, {}, "Couldn't find requested mode"},
        {"resolution 1280x720 at 24 bits", {2, 1280, 720, -1, 24}, {4}, nullptr},
        {"auto", {3, 0, 0, -1, 0}, {9}, nullptr},
        {"list", {4, 0, 0, -1, 0}, {}, nullptr},
    };
    for (const auto& c : cases) {
        graphics_world w;
        fake_graphics_output& gop = w.add(modes, 1);
        gop.fail_query_of(5);
        gop.query_without_information_of(10);
        // A full information record is 36 bytes, so 20 bytes end before the scan line length. Such
        // a mode counts as unreadable, the same as a failed query.
        gop.query_with_size_of(11, 20);
        // Lets the list case end on a key press instead of the timeout; the other kinds leave the
        // key unread.
        w.keys.type_key({0, u'x'});
        video_request = c.r;
        framebuffer_info* record = w.record();
        EXPECT_EQ(w.setup(record), EFI_SUCCESS) << c.name;
        EXPECT_EQ(gop.set_mode_calls(), c.set_modes) << c.name;
        // With no SetMode call expected, the record has to describe mode 1, the current one.
        const mode& final_mode = modes[c.set_modes.empty() ? 1 : c.set_modes.back()];
        EXPECT_EQ(record->width, final_mode.HorizontalResolution) << c.name;
        EXPECT_EQ(record->height, final_mode.VerticalResolution) << c.name;
        // The list prints its own text, which ModeListAndKey checks in full.
        if (c.r.kind != quarn::video_request_list) {
            EXPECT_EQ(w.fw.console_text(), c.line ? error(c.line) : "") << c.name;
        }
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
    }
}

// Size is compared by pixel count, so 1024x768 and 768x1024 tie at 786432. Depth then decides, 32
// bits over 16, and after that the lower number. Nothing is set when the winner is already
// current.
TEST(EfiGraphics, AutoTies) {
    const struct {
        const char* name;
        std::vector<mode> modes;
        UINT32 current;
        std::vector<UINT32> set_modes;
    } cases[] = {
        {"the deeper of two largest", {rgb(640, 480), bitmask(1024, 768, masks_565), rgb(768, 1024)}, 0, {2}},
        {"the lower of two equal", {rgb(640, 480), rgb(1024, 768), bgr(768, 1024)}, 0, {1}},
        {"the current one already largest", {rgb(1024, 768), rgb(640, 480), bgr(768, 1024)}, 0, {}},
        {"skips Blt-only", {rgb(640, 480), blt(4096, 4096)}, 0, {}},
    };
    for (const auto& c : cases) {
        graphics_world w;
        fake_graphics_output& gop = w.add(c.modes, c.current);
        request(quarn::video_request_auto);
        EXPECT_EQ(w.setup(w.record()), EFI_SUCCESS) << c.name;
        EXPECT_EQ(gop.set_mode_calls(), c.set_modes) << c.name;
    }
}

// An output that SetMode leaves without information describes nothing:
// the step fails as for no usable output, with the record still zero.
TEST(EfiGraphics, SetModeThatLeavesNoInformation) {
    graphics_world w;
    fake_graphics_output& gop = w.add({rgb(640, 480), bgr(800, 600)}, 0);
    gop.set_mode_without_information();
    // Mode 1 differs from the current mode 0, so SetMode really is called and the information is
    // lost after the choice of output was made.
    request(quarn::video_request_mode, 1);
    framebuffer_info* record = w.record();
    EXPECT_EQ(w.setup(record), EFI_NOT_FOUND);
    EXPECT_EQ(gop.set_mode_calls(), std::vector<UINT32>{1});
    EXPECT_EQ(bytes_of(record), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(w.fw.console_text(), "");
    EXPECT_TRUE(w.fw.live_pool().empty());
}

// The refused call still shows in set_mode_calls, but the record is filled from mode 0: 640 pixels
// of 4 bytes make the line length 2560. The step succeeds, since the old mode still works.
TEST(EfiGraphics, RefusedSetModeKeepsTheCurrentMode) {
    graphics_world w;
    fake_graphics_output& gop = w.add({rgb(640, 480), bgr(800, 600)}, 0);
    w.fw.fail_call(service::GopSetMode, 1, EFI_DEVICE_ERROR);
    request(quarn::video_request_mode, 1);
    framebuffer_info* record = w.record();
    EXPECT_EQ(w.setup(record), EFI_SUCCESS);
    EXPECT_EQ(gop.set_mode_calls(), std::vector<UINT32>{1});
    EXPECT_EQ(bytes_of(record), bytes_of(expected_record{640, 480, 32, 0x80000000, 2560, {8, 0, 8, 8, 8, 16, 8, 24}, 2560 * 480}));
    EXPECT_EQ(w.fw.console_text(), error("Failed to set requested mode"));
}

// Modes 5, 8 and 9 can't be read and get no line, yet the heading counts them in its range. A
// bitmask without bits has a depth of 0 and prints nothing after the dash, while formats the stub
// doesn't know print xxx.
TEST(EfiGraphics, ModeListAndKey) {
    graphics_world w;
    w.add({bitmask(1920, 1080, masks_888), blt(1280, 800), rgb(800, 600), bgr(640, 480), bitmask(320, 200, {}),
           rgb(1024, 768), mode_info(320, 240, 9), mode_info(160, 120, -1), rgb(4096, 2160), rgb(7680, 4320)},
          0);
    w.outputs[0]->fail_query_of(5);
    w.outputs[0]->query_without_information_of(8);
    // One byte short of the full 36, the closest a record can come and still be refused.
    w.outputs[0]->query_with_size_of(9, 35);
    w.keys.type_key({0, u' '});
    quarn::console_log_level = 4;  // "quiet": the list is shown all the same
    request(quarn::video_request_list);
    EXPECT_EQ(w.setup(w.record()), EFI_SUCCESS);
    EXPECT_EQ(w.fw.console_text(),
              "Available graphics modes are 0-9\r\n"
              "  * = current mode\r\n  - = unusable mode\r\n"
              "Mode   0 * : Resolution 1920x1080-24\r\n"
              "Mode   1  -: Resolution 1280x800-blt\r\n"
              "Mode   2   : Resolution 800x600-rgb\r\n"
              "Mode   3   : Resolution 640x480-bgr\r\n"
              "Mode   4   : Resolution 320x200-\r\n"
              "Mode   6  -: Resolution 320x240-xxx\r\n"
              "Mode   7  -: Resolution 160x120-xxx\r\n"
              "\r\nPress any key to continue (or wait 10 seconds)\r\n");
    // One timer of 10 s in 100 ns units, waited on after the key event, closed.
    ASSERT_EQ(w.keys.events().size(), 1u);
    const auto& timer = w.keys.events()[0];
    EXPECT_EQ(timer.type, EVT_TIMER);
    EXPECT_EQ(timer.notify_tpl, 0u);
    EXPECT_FALSE(timer.has_notify_function);
    EXPECT_EQ(timer.timers_set, (std::vector<std::pair<EFI_TIMER_DELAY, UINT64>>{{TimerRelative, 100000000}}));
    EXPECT_TRUE(timer.closed);
    // WaitForEvent reports the index of the signalled event, so the order tells a key, at 0, from
    // the timeout, at 1.
    EXPECT_EQ(w.keys.waits(), (std::vector<std::vector<EFI_EVENT>>{{w.keys.wait_for_key_event(), timer.event}}));
    // The key that ended the wait is taken from the input, so it isn't left for whatever reads the
    // keyboard next.
    EXPECT_EQ(w.keys.keys_read(), 1u);
    EXPECT_TRUE(w.keys.stalls().empty());
    EXPECT_TRUE(w.fw.live_pool().empty());
}

// Runs each case twice, once calling the wait directly for its status and once through the mode
// list, where a failure must not stop the setup.
TEST(EfiGraphics, KeyWaitFailures) {
    const char* prompt = "\r\nPress any key to continue (or wait 10 seconds)\r\n";
    const struct {
        const char* name;
        service failing;  // count: none
        bool no_con_in;
        bool key;
        EFI_STATUS wait_status;
        // Whether the wait got as far as having a timer event. If so, it has to be closed on
        // whichever way out is taken, including a failed SetTimer.
        bool event_created;
    } cases[] = {
        {"a key", service::count, false, true, EFI_SUCCESS, true},
        {"the timeout", service::count, false, false, EFI_TIMEOUT, true},
        {"no console input", service::count, true, false, EFI_UNSUPPORTED, false},
        {"CreateEvent", service::CreateEvent, false, true, EFI_OUT_OF_RESOURCES, false},
        {"SetTimer", service::SetTimer, false, true, EFI_OUT_OF_RESOURCES, true},
        {"WaitForEvent", service::WaitForEvent, false, true, EFI_OUT_OF_RESOURCES, true},
        {"ReadKeyStroke", service::ReadKeyStroke, false, true, EFI_OUT_OF_RESOURCES, true},
    };
    for (const auto& c : cases) {
        for (bool through_list : {false, true}) {
            graphics_world w;
            w.add({rgb(800, 600)}, 0);
            if (c.key) w.keys.type_key({0, u'q'});
            if (c.failing != service::count) w.fw.fail_call(c.failing, 1, EFI_OUT_OF_RESOURCES);
            EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = w.fw.system_table()->ConIn;
            // ConIn is taken away after the key is queued and put back at the end of the pass, so
            // the world is torn down with the pointer it started with.
            if (c.no_con_in) w.fw.system_table()->ConIn = nullptr;
            if (through_list) {
                request(quarn::video_request_list);
                EXPECT_EQ(w.setup(w.record()), EFI_SUCCESS) << c.name;
                // A timeout is a normal end of the wait. Other failures return at once, so the
                // list prints an error and stalls for 10000000 microseconds, the same 10 seconds,
                // to leave the modes on screen.
                bool fails = c.wait_status != EFI_SUCCESS && c.wait_status != EFI_TIMEOUT;
                std::string text = w.fw.console_text();
                std::string tail = std::string(prompt) +
                                   (fails ? error("Unable to read key, continuing in 10 seconds") : "");
                // Compares just the end of the text, as the list comes before it. The min keeps
                // the start at 0 when the text is shorter than the tail; without it the
                // subtraction would wrap and substr would throw.
                EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << c.name;
                EXPECT_EQ(w.keys.stalls(), fails ? std::vector<UINTN>{10000000} : std::vector<UINTN>{}) << c.name;
            } else {
                EFI_INPUT_KEY key{};
                // The timeout is given in microseconds and the timer is set in units of 100 ns, so
                // 2500 becomes 25000.
                EXPECT_EQ(quarn::wait_for_key_or_timeout(2500, &key), c.wait_status) << c.name;
                if (c.wait_status == EFI_SUCCESS) EXPECT_EQ(key.UnicodeChar, u'q');
                if (c.event_created) {
                    ASSERT_EQ(w.keys.events().size(), 1u) << c.name;
                    EXPECT_EQ(w.keys.events()[0].timers_set.size(), c.failing == service::SetTimer ? 0u : 1u);
                    if (c.failing != service::SetTimer) EXPECT_EQ(w.keys.events()[0].timers_set[0].second, 25000u);
                }
            }
            for (const auto& e : w.keys.events()) EXPECT_TRUE(e.closed) << c.name;
            EXPECT_EQ(w.keys.events().size(), c.event_created ? 1u : 0u) << c.name;
            w.fw.system_table()->ConIn = con_in;
        }
    }
}

// The cases follow the order of the calls: probe, record allocation, installation, handle list
// allocation, handle list, choice of output. From the handle list allocation on, the record is
// already installed, so a failure must take it out of the table again and free it.
TEST(EfiGraphics, StepOfTheBootSequence) {
    const struct {
        const char* name;
        bool output;
        bool usable;
        service failing;
        // Counts from 1 among calls to that same service: AllocatePool 1 is the record and 2 the
        // handle list, LocateHandle 1 is the probe and 2 the list itself. It is not used when
        // failing is count.
        unsigned nth;
        bool installed;
    } cases[] = {
        {"no graphics output", false, true, service::count, 0, false},
        {"the record filled", true, true, service::count, 0, true},
        {"size probe fails otherwise", true, true, service::LocateHandle, 1, false},
        {"record allocation", true, true, service::AllocatePool, 1, false},
        {"record installation", true, true, service::InstallConfigurationTable, 1, false},
        {"handle list allocation", true, true, service::AllocatePool, 2, false},
        {"handle list", true, true, service::LocateHandle, 2, false},
        {"no usable output", true, false, service::count, 0, false},
    };
    for (const auto& c : cases) {
        graphics_world w;
        if (c.output) w.add({c.usable ? rgb(800, 600) : blt(800, 600)}, 0, true);
        if (c.failing != service::count) w.fw.fail_call(c.failing, c.nth, EFI_DEVICE_ERROR);
        framebuffer_info* record = quarn::prepare_graphics_output();
        EXPECT_EQ(record != nullptr, c.installed) << c.name;
        // Covers both outcomes: the table holds the very pointer returned, or has no entry when
        // null came back.
        EXPECT_EQ(w.installed(), static_cast<void*>(record)) << c.name;
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
        if (c.installed) {
            const auto* block = w.fw.find_pool_block(record);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block->type, EfiACPIReclaimMemory);
            EXPECT_EQ(block->size, 64u);
            EXPECT_EQ(record->width, 800);
            // The record alone is still allocated; the handle list is gone by now.
            EXPECT_EQ(w.fw.live_pool().size(), 1u);
            // Takes the entry out of the table and frees the record too, which the check for an
            // empty pool below relies on.
            quarn::remove_framebuffer_info_table(record);
            EXPECT_EQ(w.installed(), nullptr);
        }
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.name;
        // The probe alone when there is no output: nothing allocated.
        if (!c.output) EXPECT_EQ(w.fw.calls(service::AllocatePool), 0u);
    }
    fake_firmware fw;
    // Null is what prepare_graphics_output returns on failure, so it may be passed on here and
    // must not reach the firmware.
    quarn::remove_framebuffer_info_table(nullptr);
    EXPECT_EQ(fw.calls(service::InstallConfigurationTable), 0u);
}

}  // namespace
