// Files named in the load options: names as the options give them, the one
// run of pages they are loaded into, the device-path route and the image's
// own volume, and every failure freeing what the call allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/efi_entry.h"
#include "efi_stub/load_files.h"
#include "tests/fake_firmware/fake_files.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/host/efi_boot_fixture.h"

namespace {

using quarn::fake::fake_device_paths;
using quarn::fake::fake_file_system;
using quarn::fake::fake_firmware;
using quarn::fake::file_op;
using quarn::fake::service;
using quarn::test::console_line;

// Put into both outputs before a call. A failed call must leave it there, while a call that finds
// nothing to load writes 0 instead.
constexpr uint32_t sentinel = 0x5a5a5a5a;

// The i >> 8 term breaks the period of 256 that i * 7 alone would have: byte 256 is seed + 1, not
// seed. Data copied to the wrong page or chunk therefore does not compare equal by chance.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A fake firmware whose image was loaded from a volume with files, and the
// outputs of one call.
struct files_world {
    // Declared first because the volume is built on it, and members are destroyed in reverse
    // order.
    fake_firmware fw;
    fake_file_system image_volume{fw};
    uint32_t address = sentinel;
    uint32_t size = sentinel;

    files_world() {
        // This handle is how the stub finds the volume for names that are not device paths.
        fw.loaded_image()->DeviceHandle = image_volume.handle();
        // The cache is a global that outlives each fake, so a pointer found in one world must not
        // be seen in the next. It is cleared at both ends for that reason.
        quarn::device_path_from_text_cache = nullptr;
    }
    ~files_world() { quarn::device_path_from_text_cache = nullptr; }

    // Runs one call with the given options. The prefix length goes in as bytes, not units:
    // "initrd=" has 7 units and is passed as 14. The outputs are not reset here, so a second call
    // on the same world starts with the results of the first.
    EFI_STATUS load(const std::u16string& options, const std::u16string& prefix = u"initrd=",
                    uint32_t soft_limit = 0xffffffff, uint32_t hard_limit = 0xffffffff) {
        fw.set_load_options(options);
        return quarn::load_option_files(fw.loaded_image(), prefix.data(),
                                        static_cast<int32_t>(prefix.size() * 2), soft_limit, hard_limit,
                                        &address, &size);
    }
    // With the load options as they stand.
    EFI_STATUS load_current() {
        return quarn::load_option_files(fw.loaded_image(), u"initrd=", 14, 0xffffffff, 0xffffffff, &address, &size);
    }
    // Copies the bytes from the 32-bit address the call returned. Use it only after a success:
    // otherwise the sentinel would be taken for an address.
    std::vector<uint8_t> loaded() const {
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        return std::vector<uint8_t>(p, p + size);
    }
    // Nothing of the call is left: pages, pool, open handles.
    void expect_nothing_left(const fake_file_system& fs) const {
        EXPECT_TRUE(fw.live_pages().empty());
        EXPECT_TRUE(fw.live_pool().empty());
        // Only the handles of the volume passed in are counted, so pass the one the files were
        // opened on.
        EXPECT_EQ(fs.open_handles(), 0u);
    }
};

TEST(EfiLoadFiles, FilesAreAppendedInOneRunGrownOnlyWhenPagesRunOut) {
    // For 3000 + 3000 bytes the first file gets one page and the sum of 6000 needs two, hence a
    // second run. 4096 + 1 does the same with a first page filled to its last byte. 5000 bytes
    // already take two pages, and 5300 still fit in those 8192 bytes.
    const struct {
        size_t first, second;
        size_t allocations;  // page runs allocated over the call
    } cases[] = {
        {100, 200, 1},     // the second file fits in the first one's page
        {3000, 3000, 2},   // the run grows to two pages and the bytes move
        {4096, 1, 2},
        {5000, 300, 1},
    };
    for (const auto& c : cases) {
        files_world w;
        auto a = pattern(c.first, 1), b = pattern(c.second, 99);
        w.image_volume.add_file(u"a", a);
        w.image_volume.add_file(u"b", b);
        ASSERT_EQ(w.load(u"initrd=a initrd=b"), EFI_SUCCESS) << c.first;
        EXPECT_EQ(w.loaded(), concat(a, b)) << c.first;
        // The history keeps runs that were freed since, unlike live_pages. Two in the history and
        // one live mean that the smaller run was given back after the move.
        EXPECT_EQ(w.fw.page_history().size(), c.allocations) << c.first;
        ASSERT_EQ(w.fw.live_pages().size(), 1u);
        EXPECT_EQ(w.fw.live_pages()[0].address, w.address);
        // Rounded up to whole pages: (6000 + 4095) / 4096 is 2. The run is sized by the sum, not
        // file by file.
        EXPECT_EQ(w.fw.live_pages()[0].pages, (c.first + c.second + 4095) / 4096);
        EXPECT_EQ(w.fw.live_pages()[0].type, EfiLoaderData);
        EXPECT_TRUE(w.fw.live_pool().empty());
        EXPECT_EQ(w.image_volume.open_handles(), 0u);
        EXPECT_EQ(w.fw.console_text(), "");
    }
}

TEST(EfiLoadFiles, NamesAsTheOptionsGiveThem) {
    // A space, a newline or a NUL ends a name, but a tab is part of it. The case with the NUL
    // gives its length of 17 units (8 + 1 + 8) because the string would otherwise end at the NUL.
    const struct {
        std::u16string options;
        std::vector<std::u16string> opened;
    } cases[] = {
        {u"initrd=//efi/x", {u"efi\\x"}},        // leading slashes dropped, slashes turned
        {u"initrd=\\\\a", {u"a"}},
        {u"xinitrd=a", {u"a"}},                  // a match may start inside a word
        {u"initrd=a\tb initrd=c", {u"a\tb", u"c"}},
        {u"initrd=a\nquiet initrd=c", {u"a", u"c"}},
        {std::u16string(u"initrd=a\0initrd=c", 17), {u"a", u"c"}},
        {u"initrd=a initrd=a", {u"a", u"a"}},    // loaded twice
        {u"initrd= x", {u""}},                   // an empty name is looked up too
    };
    for (const auto& c : cases) {
        files_world w;
        // Each of the names exists and holds one byte, the empty name included. The total size at
        // the end is therefore the number of files loaded, repeats counted.
        for (const char16_t* name : {u"efi\\x", u"a", u"a\tb", u"c", u""}) w.image_volume.add_file(name, {1});
        EXPECT_EQ(w.load(c.options), EFI_SUCCESS);
        // These are the names as they reached Open, after slashes were dropped and turned.
        EXPECT_EQ(w.image_volume.opened(), c.opened);
        EXPECT_EQ(w.size, c.opened.size());
    }
}

TEST(EfiLoadFiles, NothingNamedIsNotReady) {
    // A prefix counts only if at least one unit follows it. "quiet initrd=" is 13 units or 26
    // bytes and ends with the prefix, so nothing is looked up, whereas "initrd= x" names an empty
    // file. With 15 bytes "initrd=a" loses its last unit and is down to the bare prefix.
    const struct {
        std::u16string options;
        uint32_t size_bytes;  // of the options; the rest is beyond LoadOptionsSize
    } cases[] = {
        {u"", 0},
        {u"quiet", 10},
        {u"quiet initrd=", 26},    // the prefix ends the options
        {u"initrd=a", 15},         // an odd size is rounded down to 7 units
        {u"dtb=a", 10},
    };
    for (const auto& c : cases) {
        files_world w;
        w.image_volume.add_file(u"a", {1, 2});
        // Passes the size separately from the text, so that it can be odd or stop short of the
        // string's end.
        w.fw.set_load_options(c.options.data(), c.size_bytes);
        std::u16string prefix = u"initrd=";
        // Called directly, since load() would set the options again with their full length.
        EXPECT_EQ(quarn::load_option_files(w.fw.loaded_image(), prefix.data(), 14, 0xffffffff, 0xffffffff,
                                           &w.address, &w.size),
                  EFI_NOT_READY);
        // Having nothing to load is an answer and not a failure, so the outputs are set to zero
        // instead of being left alone.
        EXPECT_EQ(w.address, 0u);
        EXPECT_EQ(w.size, 0u);
        EXPECT_TRUE(w.image_volume.opened().empty());
        EXPECT_EQ(w.fw.calls(service::AllocatePages), 0u);
    }
}

TEST(EfiLoadFiles, EmptyFilesAddNothing) {
    files_world w;
    w.image_volume.add_file(u"empty", {});
    // The file is found and opened, yet with no bytes to place there is no allocation, and the
    // result is the same as if no file had been named.
    EXPECT_EQ(w.load(u"initrd=empty"), EFI_NOT_READY);
    EXPECT_EQ(w.address, 0u);
    EXPECT_EQ(w.size, 0u);
    EXPECT_EQ(w.image_volume.opened().size(), 1u);
    EXPECT_EQ(w.fw.calls(service::AllocatePages), 0u);
    w.expect_nothing_left(w.image_volume);

    auto b = pattern(10, 3);
    w.image_volume.add_file(u"b", b);
    // Empty files before and after a real one neither stop the loading nor change its bytes.
    EXPECT_EQ(w.load(u"initrd=empty initrd=b initrd=empty"), EFI_SUCCESS);
    EXPECT_EQ(w.loaded(), b);
}

TEST(EfiLoadFiles, LongNameIsCutAndTheSearchGoesOnInItsRest) {
    files_world w;
    // 255 units is the longest name taken. This one fills it exactly, with no space between it and
    // what follows.
    std::u16string first(255, u'n');
    std::u16string rest = u"initrd=b" + std::u16string(37, u'c');  // 45 units after the cut
    auto a = pattern(20, 5), b = pattern(30, 6);
    w.image_volume.add_file(first, a);
    w.image_volume.add_file(u"b" + std::u16string(37, u'c'), b);
    // The search resumes at the unit right after the cut, not at the next space. That is why the
    // "initrd=" glued to the long name still matches and a second file is loaded.
    ASSERT_EQ(w.load(u"initrd=" + first + rest), EFI_SUCCESS);
    ASSERT_EQ(w.image_volume.opened().size(), 2u);
    EXPECT_EQ(w.image_volume.opened()[0], first);
    EXPECT_EQ(w.loaded(), concat(a, b));
}

TEST(EfiLoadFiles, ReadsUntilTheWholeFileIsThere) {
    files_world w;
    auto a = pattern(5000, 7);
    w.image_volume.add_file(u"a", a);
    // Each Read gives at most 1000 bytes, so the 5000 bytes take five calls. A sixth one to look
    // for the end of the file would fail the count below.
    w.image_volume.set_read_chunk(1000);
    ASSERT_EQ(w.load(u"initrd=a"), EFI_SUCCESS);
    EXPECT_EQ(w.loaded(), a);
    EXPECT_EQ(w.image_volume.calls(file_op::Read), 5u);
}

// The AllocatePages requests of a call: the highest address each asked for.
struct allocation_log {
    // Static because a boot service is a plain function pointer without room for a context. Only
    // one log can be in use at a time.
    static inline std::vector<EFI_PHYSICAL_ADDRESS> maxima;
    static inline EFI_STATUS (*forward)(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*);
    static EFI_STATUS entry(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            EFI_PHYSICAL_ADDRESS* memory) {
        // Taken before forwarding: on entry *memory holds the highest address allowed, and a
        // successful call overwrites it with the address allocated.
        maxima.push_back(*memory);
        return forward(type, memory_type, pages, memory);
    }
    explicit allocation_log(fake_firmware& fw) {
        maxima.clear();
        // The real service must be saved before its slot is overwritten, or entry would forward to
        // itself without end.
        forward = fw.boot_services()->AllocatePages;
        fw.boot_services()->AllocatePages = entry;
    }
};

TEST(EfiLoadFiles, SoftLimitFirstThenHardLimitOnlyWhenOutOfResources) {
    // The first request asks for the lower of the two limits, so a soft limit above the hard one
    // is cut to it. A second request at the hard limit follows only if the first answer was
    // EFI_OUT_OF_RESOURCES and the hard limit is higher. Any other error, such as EFI_NOT_FOUND,
    // is returned at once.
    const struct {
        uint32_t soft, hard;
        EFI_STATUS first_answer;
        EFI_STATUS result;
        std::vector<EFI_PHYSICAL_ADDRESS> maxima;
    } cases[] = {
        {0x7fffffff, 0xffffffff, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, {0x7fffffff, 0xffffffff}},
        {0x7fffffff, 0xffffffff, EFI_NOT_FOUND, EFI_NOT_FOUND, {0x7fffffff}},
        {0xffffffff, 0xffffffff, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, {0xffffffff}},
        {0xffffffff, 0x7fffffff, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, {0x7fffffff}},
    };
    for (const auto& c : cases) {
        files_world w;
        // Has to come after the world, whose service it wraps, and before the load it records.
        allocation_log log(w.fw);
        w.image_volume.add_file(u"a", pattern(100, 1));
        // Only the first request is made to fail. A single entry in the log therefore means that
        // the stub chose not to ask again.
        w.fw.fail_call(service::AllocatePages, 1, c.first_answer);
        EXPECT_EQ(w.load(u"initrd=a", u"initrd=", c.soft, c.hard), c.result);
        EXPECT_EQ(log.maxima, c.maxima);
        if (c.result != EFI_SUCCESS) {
            EXPECT_EQ(w.fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
            EXPECT_EQ(w.address, sentinel);
            w.expect_nothing_left(w.image_volume);
        }
    }
}

TEST(EfiLoadFiles, FailureOnTheSecondFileFreesTheFirst) {
    // The volume is opened anew for each file, so the second OpenVolume belongs to b although both
    // files are on one volume. Where null_handle is set the fake reports success, and status is
    // what the stub must make of it: EFI_DEVICE_ERROR. The EFI_BUFFER_TOO_SMALL from GetInfo is
    // passed on as it is.
    const struct {
        file_op op;  // fails on the call made for the second file
        unsigned nth;
        EFI_STATUS status;
        const char* line;
        bool null_handle = false;  // succeeds, handing back no handle
    } cases[] = {
        {file_op::OpenVolume, 2, EFI_DEVICE_ERROR, "ERROR: Failed to open volume\n"},
        {file_op::OpenVolume, 2, EFI_DEVICE_ERROR, "ERROR: Failed to open volume\n", true},
        {file_op::Open, 2, EFI_NOT_FOUND, "ERROR: Failed to open file: b\n"},
        {file_op::Open, 2, EFI_DEVICE_ERROR, "ERROR: Failed to open file: b\n", true},
        {file_op::GetInfo, 2, EFI_BUFFER_TOO_SMALL, "ERROR: Failed to get file info\n"},
        {file_op::Read, 2, EFI_DEVICE_ERROR, "ERROR: Failed to read file\n"},
    };
    for (const auto& c : cases) {
        files_world w;
        w.image_volume.add_file(u"a", pattern(3000, 1));
        w.image_volume.add_file(u"b", pattern(3000, 2));
        if (c.null_handle) {
            w.image_volume.hand_back_null(c.op, c.nth);
        } else {
            w.image_volume.fail(c.op, c.nth, c.status);
        }
        EXPECT_EQ(w.load(u"initrd=a initrd=b"), c.status) << c.line;
        EXPECT_EQ(w.fw.console_text(), console_line(c.line));
        // The first file was already in memory by then, but the outputs are written only when the
        // whole call succeeds.
        EXPECT_EQ(w.address, sentinel);
        EXPECT_EQ(w.size, sentinel);
        w.expect_nothing_left(w.image_volume);
    }
}

TEST(EfiLoadFiles, AllocationFailureForTheSecondFileFreesTheFirst) {
    files_world w;
    w.image_volume.add_file(u"a", pattern(3000, 1));
    w.image_volume.add_file(u"b", pattern(3000, 2));
    // 3000 bytes took one page and 6000 need two, so the second request is the one that grows the
    // run. Both limits are equal here, which rules out a retry.
    w.fw.fail_call(service::AllocatePages, 2, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(w.load(u"initrd=a initrd=b"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(w.fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\r\n");
    EXPECT_EQ(w.address, sentinel);
    w.expect_nothing_left(w.image_volume);
}

TEST(EfiLoadFiles, ReadThatBringsNothingEndsTheLoading) {
    files_world w;
    w.image_volume.add_file(u"a", pattern(5000, 1));
    w.image_volume.set_read_chunk(1000);
    // Two reads bring 2000 of the 5000 bytes and the third brings none. The loop has to give up
    // there, since waiting for the rest would never end.
    w.image_volume.read_nothing_from(3);
    EXPECT_EQ(w.load(u"initrd=a"), EFI_LOAD_ERROR);
    EXPECT_EQ(w.fw.console_text(), "EFI stub: ERROR: Failed to read file\r\n");
    EXPECT_EQ(w.image_volume.calls(file_op::Read), 3u);
    w.expect_nothing_left(w.image_volume);
}

// A directory opens like a file, but what Read hands back are its entries:
// it is refused before anything is allocated or read for it, and a file
// named before it is freed.
TEST(EfiLoadFiles, DirectoryCannotBeLoaded) {
    for (const char16_t* options : {u"dtb=sub", u"dtb=a dtb=sub"}) {
        files_world w;
        w.image_volume.add_file(u"a", pattern(3000, 1));
        w.image_volume.add_directory(u"sub", pattern(300, 2));
        // Tells the two option strings apart by length: "dtb=sub" has 7 units, the other 13. The
        // file named first costs one read, the directory none.
        const unsigned reads_before = std::u16string(options).size() > 8 ? 1 : 0;
        EXPECT_EQ(w.load(options, u"dtb="), EFI_LOAD_ERROR);
        EXPECT_EQ(w.fw.console_text(), "EFI stub: ERROR: Failed to read file\r\n");
        EXPECT_EQ(w.image_volume.calls(file_op::Read), reads_before);
        EXPECT_EQ(w.address, sentinel);
        EXPECT_EQ(w.size, sentinel);
        w.expect_nothing_left(w.image_volume);
    }
}

// A file system installed without an interface is no file system.
TEST(EfiLoadFiles, ImageDeviceWithoutFileSystem) {
    // First a device without the protocol, then one that has it with a null interface. Both must
    // give the same status and the same line.
    for (bool null_interface : {false, true}) {
        files_world w;
        EFI_HANDLE device = w.fw.create_handle();
        if (null_interface) w.fw.install_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr);
        w.fw.loaded_image()->DeviceHandle = device;
        EXPECT_EQ(w.load(u"initrd=a"), EFI_UNSUPPORTED) << null_interface;
        EXPECT_EQ(w.fw.console_text(), console_line("ERROR: Failed to handle fs_proto\n")) << null_interface;
        EXPECT_EQ(w.address, sentinel);
        EXPECT_EQ(w.size, sentinel);
        EXPECT_TRUE(w.fw.live_pages().empty());
    }
}

// The low 32 bits of such a size would load a part of the file as if it
// were all of it: it is refused like a total past 4 GiB.
TEST(EfiLoadFiles, FileOf4GiBOrMoreIsRefused) {
    // In the first case the low 32 bits are 16, exactly what Read can deliver, so a truncated size
    // would look like a perfect load. 0xffffffff does fit in 32 bits, but rounded up it takes
    // 0x100000 pages, which is the whole 4 GiB.
    const struct {
        const char* what;
        uint64_t first, second;  // sizes GetInfo reports; 0: no second file
    } cases[] = {
        {"2^32 + 16 bytes", (uint64_t{1} << 32) + 16, 0},
        {"2^32 bytes", uint64_t{1} << 32, 0},
        {"far beyond", ~uint64_t{0}, 0},
        {"4 GiB - 1 bytes", 0xffffffff, 0},
        {"a sum past 4 GiB", 16, 0xffffff00},
    };
    for (const auto& c : cases) {
        files_world w;
        // The bytes a test can hold: what Read hands back of each file.
        w.image_volume.add_file(u"a", pattern(16, 1));
        w.image_volume.add_file(u"b", pattern(16, 2));
        w.image_volume.report_file_size(u"a", c.first);
        if (c.second != 0) w.image_volume.report_file_size(u"b", c.second);
        EXPECT_EQ(w.load(c.second != 0 ? u"initrd=a initrd=b" : u"initrd=a"), EFI_OUT_OF_RESOURCES) << c.what;
        EXPECT_EQ(w.fw.console_text(), console_line("ERROR: Failed to allocate memory for files\n")) << c.what;
        EXPECT_EQ(w.address, sentinel) << c.what;
        EXPECT_EQ(w.size, sentinel) << c.what;
        w.expect_nothing_left(w.image_volume);
    }
}

TEST(EfiLoadFiles, NullOutputsAreRefused) {
    files_world w;
    w.image_volume.add_file(u"a", {1});
    // The options name a file that exists, so the refusals below can only come from the arguments.
    w.fw.set_load_options(std::u16string_view(u"initrd=a"));
    uint32_t out = sentinel;
    EXPECT_EQ(quarn::load_option_files(w.fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, nullptr, &out),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(quarn::load_option_files(w.fw.loaded_image(), u"initrd=", 14, ~0u, ~0u, &out, nullptr),
              EFI_INVALID_PARAMETER);
    // A negative prefix size is refused in the same way. One variable stands for both outputs, and
    // its value afterwards shows that no call wrote to either.
    EXPECT_EQ(quarn::load_option_files(w.fw.loaded_image(), u"initrd=", -14, ~0u, ~0u, &out, &out),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(out, sentinel);
    EXPECT_TRUE(w.image_volume.opened().empty());

    // A size without a buffer names nothing.
    w.fw.loaded_image()->LoadOptions = nullptr;
    // load() would set the options again and undo the null pointer; load_current leaves them as
    // they are.
    EXPECT_EQ(w.load_current(), EFI_NOT_READY);
}

// A second volume that device-path texts lead to.
struct device_path_world : files_world {
    // The base class is constructed first and destroyed last, so its firmware is there for as long
    // as these two need it.
    fake_file_system other{fw};
    fake_device_paths paths{fw};
};

TEST(EfiLoadFiles, DevicePathTextLeadsToItsVolumeAndFilePath) {
    device_path_world w;
    auto a = pattern(40, 1), b = pattern(50, 2);
    w.other.add_file(u"\\boot\\a.dtb", a);
    w.other.add_file(u"b", b);
    // The text, the handle it leads to and the path in its file-path node are given separately.
    // Slashes in that path are turned, but the leading one stays: the file opened is
    // "\boot\a.dtb", whereas a plain name would lose it.
    w.paths.add_file_path(u"VenHw(x)/boot/a.dtb", w.other.handle(), std::u16string(u"/boot/a.dtb"));
    w.paths.add_file_path(u"VenHw(y)", w.other.handle(), std::u16string(u"b"));
    ASSERT_EQ(w.load(u"dtb=VenHw(x)/boot/a.dtb dtb=VenHw(y)", u"dtb="), EFI_SUCCESS);
    EXPECT_EQ(w.loaded(), concat(a, b));
    EXPECT_TRUE(w.image_volume.opened().empty());
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((w.paths.converted()), (std::vector<std::u16string>{u"VenHw(x)/boot/a.dtb", u"VenHw(y)"}));
    // The protocol is located once; every converted path went back to the pool.
    EXPECT_EQ(w.fw.calls(service::LocateProtocol), 1u);
    // The pointer found for the first name stays in the cache, and the second name is converted
    // through it.
    EXPECT_NE(quarn::device_path_from_text_cache, nullptr);
    EXPECT_TRUE(w.fw.live_pool().empty());
    EXPECT_EQ(w.other.open_handles(), 0u);
}

TEST(EfiLoadFiles, FallsBackToTheImageVolume) {
    // There are two ways back to the image's volume. If the text leads to no usable file system,
    // the text itself is the file name and nothing is printed. If there is a volume but opening it
    // gives EFI_NOT_FOUND or EFI_UNSUPPORTED, an error is printed and the path from the device
    // path, "\p", is tried instead.
    const struct {
        const char* what;
        bool with_protocol;
        EFI_STATUS other_open_volume;  // of the device-path volume, 0 for success
        std::u16string opened;         // on the image's volume
        std::string lines;
        bool null_file_system = false;  // the text's handle carries one with a null interface
    } cases[] = {
        {"no device-path protocol", false, EFI_SUCCESS, u"VenHw(x)", ""},
        {"text leads to no file system", true, EFI_SUCCESS, u"VenHw(x)", ""},
        {"text leads to a file system without interface", true, EFI_SUCCESS, u"VenHw(x)", "", true},
        {"volume not found", true, EFI_NOT_FOUND, u"\\p", "ERROR: Failed to open volume\n"},
        {"volume unsupported", true, EFI_UNSUPPORTED, u"\\p", "ERROR: Failed to open volume\n"},
    };
    for (const auto& c : cases) {
        files_world base;
        fake_file_system other{base.fw};
        // Optional because constructing it is what makes the protocol available; left empty, the
        // lookup finds none.
        std::optional<fake_device_paths> paths;
        if (c.with_protocol) {
            paths.emplace(base.fw);
            // This handle has no file system at all, unless the case gives it one with a null
            // interface.
            EFI_HANDLE bare = base.fw.create_handle();
            if (c.null_file_system) base.fw.install_protocol(bare, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr);
            bool via_volume = c.other_open_volume != EFI_SUCCESS;
            paths->add_file_path(u"VenHw(x)", via_volume ? other.handle() : bare, std::u16string(u"/p"));
            if (via_volume) other.fail(file_op::OpenVolume, 1, c.other_open_volume);
        }
        // The image's volume holds only the name that the case expects, so a lookup under another
        // name would fail the load.
        base.image_volume.add_file(c.opened, pattern(10, 4));
        EXPECT_EQ(base.load(u"initrd=VenHw(x)"), EFI_SUCCESS) << c.what;
        EXPECT_EQ(base.image_volume.opened(), std::vector<std::u16string>{c.opened}) << c.what;
        EXPECT_EQ(base.fw.console_text(), c.lines.empty() ? "" : console_line(c.lines)) << c.what;
        // The cache depends only on whether the protocol was found, not on where the text led.
        EXPECT_EQ(quarn::device_path_from_text_cache != nullptr, c.with_protocol) << c.what;
        EXPECT_EQ(base.fw.live_pool().size(), 0u) << c.what;
    }
}

TEST(EfiLoadFiles, DevicePathFailuresThatEndTheCall) {
    {
        device_path_world w;
        // The text leads to a handle with a working file system, but the node there is not a file
        // path, which would be type 4, subtype 4. This ends the call with a warning that names
        // both numbers; there is no fallback to the image's volume.
        w.paths.add_node(u"PciRoot(0)", w.other.handle(), 1, 2);
        EXPECT_EQ(w.load(u"initrd=PciRoot(0)"), EFI_LOAD_ERROR);
        EXPECT_EQ(w.fw.console_text(), console_line("WARNING: Unexpected device path node type: (1, 2)\n"));
        EXPECT_EQ(w.address, sentinel);
        w.expect_nothing_left(w.other);
        EXPECT_TRUE(w.image_volume.opened().empty());
    }
    // OpenVolume fails, or succeeds without a root handle.
    for (bool null_root : {false, true}) {
        device_path_world w;
        w.paths.add_file_path(u"VenHw(x)", w.other.handle(), std::u16string(u"p"));
        if (null_root) {
            // Success without a root handle counts as EFI_DEVICE_ERROR, the same result as the
            // failure injected in the other branch.
            w.other.hand_back_null(file_op::OpenVolume, 1);
        } else {
            // EFI_DEVICE_ERROR is not one of the two statuses that lead back to the image's
            // volume, so the call ends here.
            w.other.fail(file_op::OpenVolume, 1, EFI_DEVICE_ERROR);
        }
        EXPECT_EQ(w.load(u"initrd=VenHw(x)"), EFI_DEVICE_ERROR) << null_root;
        EXPECT_EQ(w.fw.console_text(), console_line("ERROR: Failed to open volume\n")) << null_root;
        w.expect_nothing_left(w.other);
        EXPECT_TRUE(w.image_volume.opened().empty());
    }
}

TEST(EfiLoadFiles, FilePathNameWithoutNulIsCutTo255Units) {
    // These are 256 and 300 units, one past the limit and well past it. Both are cut to the same
    // 255.
    for (size_t name_bytes : {512u, 600u}) {
        device_path_world w;
        std::vector<uint8_t> name(name_bytes);
        // Only the low byte of each little-endian unit is set; the high one is zero from the
        // vector's construction.
        for (size_t i = 0; i < name_bytes; i += 2) name[i] = 'x';  // 'x' units, no NUL
        w.paths.add_file_path(u"VenHw(x)", w.other.handle(), name);
        w.other.add_file(std::u16string(255, u'x'), pattern(8, 1));
        EXPECT_EQ(w.load(u"initrd=VenHw(x)"), EFI_SUCCESS) << name_bytes;
        EXPECT_EQ(w.other.opened(), std::vector<std::u16string>{std::u16string(255, u'x')});
    }
}

}  // namespace
