// The initrd step: the LoadFile2 provider on the initrd media device path
// (measured), the files that "initrd=" names, "noinitrd", the record, the
// limits, and every failure row with its line and what it frees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi_stub/globals.h"
#include "efi_stub/initrd.h"
#include "efi_stub/load_files.h"
#include "tests/fake_firmware/fake_files.h"
#include "tests/fake_firmware/fake_load_file2.h"
#include "tests/fake_firmware/fake_tcg2.h"
#include "tests/host/efi_entry_fixture.h"

namespace {

using quarn::fake::fake_file_system;
using quarn::fake::fake_load_file2;
using quarn::fake::fake_tcg2;
using quarn::fake::file_op;
using quarn::fake::service;
using bytes = std::vector<uint8_t>;

// The GUID written out again, so that a slip in the stub's copy shows.
constexpr EFI_GUID initrd_guid = {0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// Byte i is seed + 13 * i + i / 512, modulo 256. The product alone repeats every 256 bytes; the
// shifted term breaks that, so bytes one page apart differ by 8 and a copy that lands a page off
// is noticed. With seed 1, byte 0 is 1, byte 1 is 14 and byte 512 is 2.
bytes pattern(size_t size, uint8_t seed) {
    bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
    return b;
}

std::string line(const std::string& text) { return "EFI stub: " + text + "\r\n"; }
const std::string from_provider = line("Loaded initrd from QUARN_EFI_INITRD_MEDIA_GUID device path");
const std::string measured = line("Measured initrd data into PCR 9");
const std::string from_files = line("Loaded initrd from command line option");

// One firmware with an image volume and, on demand, a provider and a TCG2 protocol. The base class
// is constructed before the members, which is why their initialisers can already use fw. The
// provider exists from the start, but a test has to call one of its offer functions before the
// stub can find it.
struct initrd_world : quarn::test::stub_environment {
    fake_load_file2 provider{fw, initrd_guid};
    fake_file_system image_volume{fw};
    // Empty stands for firmware without TCG2; a test emplaces it before load() to have the initrd
    // measured.
    std::optional<fake_tcg2> tcg2;

    initrd_world() {
        // Files named by "initrd=" are looked up on the device the image was loaded from, so the
        // image has to point at the volume that the tests fill.
        fw.loaded_image()->DeviceHandle = image_volume.handle();
        // This global outlives a world. Clearing it here and again in the destructor keeps a value
        // cached under one fake firmware from reaching the next.
        quarn::device_path_from_text_cache = nullptr;
    }
    ~initrd_world() { quarn::device_path_from_text_cache = nullptr; }

    // Runs the step as one call and returns its status. Only the last of the two limits can be
    // varied; the other stays at the top of the 32-bit space.
    EFI_STATUS load(const std::u16string& options = u"", uint32_t hard_limit = 0xffffffff) {
        fw.set_load_options(options);
        return quarn::load_initrd(fw.loaded_image(), 0xffffffff, hard_limit);
    }
    // The installed record's bytes at its base, or nothing.
    std::optional<bytes> initrd() const {
        // The lookup goes through the configuration table, so this sees what a kernel would be
        // handed. A missing table gives nullopt, while a record of size 0 gives an empty vector;
        // ProviderSizes depends on that difference.
        const auto* record = static_cast<const quarn::initrd_record*>(table(initrd_guid));
        if (record == nullptr) return std::nullopt;
        const auto* base = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->base));
        return bytes(base, base + record->size);
    }
    // Looks at pool and pages together, because a complete load holds both: the record in the pool
    // and the data in pages.
    bool nothing_left() const { return fw.live_pool().empty() && fw.live_pages().empty(); }
};

TEST(EfiInitrd, SourcesAndWhatIsPublished) {
    const bytes offered = pattern(10000, 1);
    const bytes a = pattern(5000, 2);
    const bytes b = pattern(300, 3);
    // The first argument is taken by value, so appending to it leaves the shared pattern a as it
    // was. The two-file row expects 5000 + 300 = 5300 bytes with no gap at the join.
    auto concat = [](bytes x, const bytes& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    const struct {
        const char* name;
        bool provider;
        bool tcg2;
        const char16_t* options;
        std::optional<bytes> initrd;
        std::string console;
        // Compared only in rows with TCG2; in the others there is no event log to count.
        size_t measurements;
    } cases[] = {
        {"provider, measured", true, true, u"", offered, from_provider + measured, 1},
        {"provider without TCG2", true, false, u"", offered, from_provider, 0},
        {"provider wins over initrd=", true, false, u"initrd=a", offered, from_provider, 0},
        {"two files, in order, not measured", false, true, u"initrd=a initrd=\\b", concat(a, b), from_files, 0},
        {"noinitrd with a provider", true, true, u"noinitrd initrd=a", std::nullopt, "", 0},
        {"neither provider nor file", false, false, u"root=/dev/vda", std::nullopt, "", 0},
        {"only an empty file", false, false, u"initrd=empty", std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        // A new world for each row, so that the console text, the event log and the live
        // allocations checked below come from this row alone.
        initrd_world w;
        if (c.provider) w.provider.offer(offered);
        if (c.tcg2) w.tcg2.emplace(w.fw);
        w.image_volume.add_file(u"a", a);
        w.image_volume.add_file(u"b", b);
        w.image_volume.add_file(u"empty", {});
        // load() goes straight to load_initrd, so the option text is mirrored into the flag by
        // hand, and this has to happen before the call.
        if (std::u16string(c.options).find(u"noinitrd") != std::u16string::npos) quarn::noinitrd_flag = 1;
        EXPECT_EQ(w.load(c.options), EFI_SUCCESS) << c.name;
        EXPECT_EQ(w.initrd(), c.initrd) << c.name;
        EXPECT_EQ(w.fw.console_text(), c.console) << c.name;
        // Once the provider has delivered, the volume must not even be opened. The row that also
        // names "initrd=a" is the one that puts this to the test.
        if (c.provider && c.initrd) EXPECT_TRUE(w.image_volume.opened().empty()) << c.name;
        if (w.tcg2) {
            // Fatal on a mismatch, because the lines below index the first event.
            ASSERT_EQ(w.tcg2->events().size(), c.measurements) << c.name;
            if (c.measurements) {
                EXPECT_EQ(w.tcg2->events()[0].measured, offered) << c.name;
                EXPECT_EQ(w.tcg2->events()[0].record[18], 0xec) << c.name;  // the initrd's tag
            }
        }
        if (c.initrd) {
            // The eight-byte record is the one pool block allowed to survive; any temporary buffer
            // still allocated would raise the count.
            ASSERT_EQ(w.fw.live_pool().size(), 1u) << c.name;
            EXPECT_EQ(w.fw.live_pool()[0].type, EfiLoaderData) << c.name;
            EXPECT_EQ(w.fw.live_pool()[0].size, 8u) << c.name;
            ASSERT_EQ(w.fw.live_pages().size(), 1u) << c.name;
            // The page count is rounded up: 10000 bytes take 3 pages and the joined 5300 bytes
            // take 2.
            EXPECT_EQ(w.fw.live_pages()[0].pages, (c.initrd->size() + 4095) / 4096) << c.name;
        } else {
            EXPECT_TRUE(w.nothing_left()) << c.name;
            // With "noinitrd" the provider is on offer and must still not be asked for its data.
            EXPECT_EQ(w.provider.load_calls(), 0u) << c.name;
        }
    }
}

// Without a loaded image there is neither an option string nor a device to search. With no
// provider on offer either, the step ends quietly in success, the same result as having no initrd.
TEST(EfiInitrd, NoImageMeansNoFiles) {
    initrd_world w;
    EXPECT_EQ(quarn::load_initrd(nullptr, 0xffffffff, 0xffffffff), EFI_SUCCESS);
    EXPECT_TRUE(w.nothing_left());
    EXPECT_EQ(w.fw.console_text(), "");
}

// The new handle carries no file system. That is reported on the console, yet the step returns
// success and adds no "Failed to load initrd" line, unlike the rows of
// FailuresPrintTheStatusAndFreeEverything.
TEST(EfiInitrd, ImageDeviceWithoutFileSystemMeansNoInitrd) {
    initrd_world w;
    w.fw.loaded_image()->DeviceHandle = w.fw.create_handle();
    EXPECT_EQ(w.load(u"initrd=a"), EFI_SUCCESS);
    EXPECT_FALSE(w.initrd().has_value());
    EXPECT_EQ(w.fw.console_text(), line("ERROR: Failed to handle fs_proto"));
    EXPECT_TRUE(w.nothing_left());
}

// The provider's device path can be found, but its interface pointer is null. The stub has to go
// on as if there were no provider: "initrd=a" is loaded from the volume, and empty options give no
// initrd and no message.
TEST(EfiInitrd, ProviderWithANullInterfaceIsNoProvider) {
    const bytes a = pattern(3000, 9);
    for (const char16_t* options : {u"initrd=a", u""}) {
        initrd_world w;
        w.tcg2.emplace(w.fw);
        w.provider.offer_without_interface();
        w.image_volume.add_file(u"a", a);
        EXPECT_EQ(w.load(options), EFI_SUCCESS);
        if (*options != 0) {
            EXPECT_EQ(w.initrd(), a);
            EXPECT_EQ(w.fw.console_text(), from_files);
        } else {
            EXPECT_FALSE(w.initrd().has_value());
            EXPECT_EQ(w.fw.console_text(), "");
            EXPECT_TRUE(w.nothing_left());
        }
        // TCG2 is present in both rounds, so an empty log shows that an initrd read from files is
        // not measured.
        EXPECT_TRUE(w.tcg2->events().empty());
    }
}

// The size that the provider reports after the load decides the record's size and what is
// measured, but never beyond the pages allocated from the earlier size probe.
TEST(EfiInitrd, ProviderSizes) {
    const bytes offered = pattern(6000, 4);
    const struct {
        const char* name;
        UINTN reported;
        bytes initrd;
    } cases[] = {
        // Nothing to measure.
        {"reported 0 after the load", 0, {}},
        {"reported less", 100, bytes(offered.begin(), offered.begin() + 100)},
        // Only what fits in the pages given counts.
        {"reported more than it was given room for", 7000, offered},
    };
    for (const auto& c : cases) {
        initrd_world w;
        w.tcg2.emplace(w.fw);
        w.provider.offer(offered);
        w.provider.report_loaded_size(c.reported);
        EXPECT_EQ(w.load(), EFI_SUCCESS) << c.name;
        // An optional equals a plain vector only when it holds a value, so the row reporting 0
        // requires a published record of size 0, not a missing one.
        EXPECT_EQ(w.initrd(), c.initrd) << c.name;
        EXPECT_EQ(w.tcg2->events().size(), c.initrd.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ(w.fw.console_text(), from_provider + (c.initrd.empty() ? "" : measured)) << c.name;
        // The pages stay as allocated for the offered size.
        ASSERT_EQ(w.fw.live_pages().size(), 1u) << c.name;
        // 6000 bytes need 2 pages. The row reporting 100 bytes would fit in one, but the second
        // page is not given back.
        EXPECT_EQ(w.fw.live_pages()[0].pages, 2u) << c.name;
    }
}

// The hard limit has to reach the page request on either route.
TEST(EfiInitrd, LimitsOfBothRoutes) {
    const bytes a = pattern(5000, 5);
    {
        initrd_world w;
        w.provider.offer(a);
        EXPECT_EQ(w.load(u"", 0x60000000), EFI_SUCCESS);
        ASSERT_EQ(w.memory.page_requests().size(), 1u);
        EXPECT_EQ(w.memory.page_requests()[0].type, AllocateMaxAddress);
        // AllocateMaxAddress takes the highest address that may be used, inclusive, so a limit of
        // 0x60000000 becomes 0x5fffffff.
        EXPECT_EQ(w.memory.page_requests()[0].address, 0x5fffffffu);
    }
    {
        // No pages below the limit for the provider's initrd: the files are
        // tried, below the same limit.
        initrd_world w;
        w.provider.offer(a);
        w.image_volume.add_file(u"a", a);
        // EFI_NOT_FOUND is the refusal that leads on to the files. EFI_OUT_OF_RESOURCES from the
        // same call ends the step, as a row of the failure table below shows.
        w.fw.fail_call(service::AllocatePages, 1, EFI_NOT_FOUND);
        EXPECT_EQ(w.load(u"initrd=a", 0x60000000), EFI_SUCCESS);
        EXPECT_EQ(w.initrd(), a);
        EXPECT_EQ(w.fw.console_text(), from_files);
        // The first request is the refused one for the provider, the second is the one for the
        // file.
        ASSERT_EQ(w.memory.page_requests().size(), 2u);
        EXPECT_EQ(w.memory.page_requests()[1].address, 0x5fffffffu);
    }
}

TEST(EfiInitrd, FailuresPrintTheStatusAndFreeEverything) {
    const bytes a = pattern(5000, 6);
    const struct {
        const char* name;
        bool provider;
        // Applied to the finished world just before load(), so it can arm a firmware failure or
        // change how the provider answers.
        std::function<void(initrd_world&)> arrange;
        const char16_t* options;
        // Errors of the boot services come through unchanged, whereas a wrong answer to the size
        // probe or a failed load by the provider is turned into EFI_LOAD_ERROR.
        EFI_STATUS status;
        // What is printed before the closing status line. Rows that fail after the data was loaded
        // still show the "Loaded initrd" line.
        std::string console;
    } cases[] = {
        {"device path lookup fails", true,
         [](initrd_world& w) { w.fw.fail_call(service::LocateDevicePath, 1, EFI_DEVICE_ERROR); }, u"",
         EFI_DEVICE_ERROR, ""},
        {"provider's protocol unreachable", true,
         [](initrd_world& w) { w.fw.fail_call(service::HandleProtocol, 1, EFI_UNSUPPORTED); }, u"",
         EFI_UNSUPPORTED, ""},
        {"size probe answers success", true, [](initrd_world& w) { w.provider.answer_probe(EFI_SUCCESS); }, u"",
         EFI_LOAD_ERROR, ""},
        {"size probe answers an error", true, [](initrd_world& w) { w.provider.answer_probe(EFI_DEVICE_ERROR); },
         u"", EFI_LOAD_ERROR, ""},
        {"pages refused otherwise", true,
         [](initrd_world& w) { w.fw.fail_call(service::AllocatePages, 1, EFI_OUT_OF_RESOURCES); }, u"initrd=a",
         EFI_OUT_OF_RESOURCES, ""},
        {"load fails", true, [](initrd_world& w) { w.provider.fail_load(EFI_DEVICE_ERROR); }, u"", EFI_LOAD_ERROR,
         ""},
        {"no pool for the record", true,
         [](initrd_world& w) { w.fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES); }, u"",
         EFI_OUT_OF_RESOURCES, from_provider},
        {"table refused", true,
         [](initrd_world& w) { w.fw.fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES); }, u"",
         EFI_OUT_OF_RESOURCES, from_provider},
        // Only what the first file brought is freed with the run.
        {"second file missing", false, [](initrd_world&) {}, u"initrd=a initrd=missing", EFI_NOT_FOUND,
         line("ERROR: Failed to open file: missing")},
        {"files: no pool for the record", false,
         [](initrd_world& w) { w.fw.fail_call(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES); }, u"initrd=a",
         EFI_OUT_OF_RESOURCES, from_files},
    };
    for (const auto& c : cases) {
        initrd_world w;
        if (c.provider) w.provider.offer(a);
        w.image_volume.add_file(u"a", a);
        c.arrange(w);
        EXPECT_EQ(w.load(c.options), c.status) << c.name;
        char status_line[64];
        // The status is printed in hexadecimal without padding; EFI_DEVICE_ERROR appears as
        // 0x80000007. The longest line is 40 characters, well within the buffer.
        std::snprintf(status_line, sizeof(status_line), "ERROR: Failed to load initrd: 0x%x", c.status);
        EXPECT_EQ(w.fw.console_text(), c.console + line(status_line)) << c.name;
        EXPECT_FALSE(w.initrd().has_value()) << c.name;
        EXPECT_TRUE(w.nothing_left()) << c.name;
        // A failing provider is final and the files are not tried instead. The row "pages refused
        // otherwise" names a file that exists, so a fallback would show there.
        if (c.provider) EXPECT_TRUE(w.image_volume.opened().empty()) << c.name;
    }
}

// Measuring is best effort: the warning takes the place of the "Measured" line, and the status and
// the published record are the same as after a good measurement.
TEST(EfiInitrd, FailedMeasurementStillPublishes) {
    initrd_world w;
    w.tcg2.emplace(w.fw);
    const bytes a = pattern(100, 8);
    w.provider.offer(a);
    w.fw.fail_call(service::Tcg2HashLogExtendEvent, 1, EFI_DEVICE_ERROR);
    EXPECT_EQ(w.load(), EFI_SUCCESS);
    EXPECT_EQ(w.initrd(), a);
    EXPECT_EQ(w.fw.console_text(),
              from_provider + line("WARNING: Failed to measure data for event 0: 0x80000007"));
}

}  // namespace
