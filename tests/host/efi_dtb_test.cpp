// The device-tree step: which tree is the source, what the new tree holds
// before the exit, and the failure exits with their lines, statuses and
// releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "efi_stub/globals.h"
#include "tests/host/damaged_tree.h"
#include "tests/host/efi_boot_fixture.h"

namespace {

using namespace quarn::test;
using quarn::fake::handed_over;
using quarn::fake::service;

// The vendor GUID under which the SecureBoot and SetupMode variables are stored.
constexpr EFI_GUID global_variable = {0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

// Gives the tree that was handed over, or null after recording a test failure if boot returned a
// status. A function with a result cannot use the ASSERT macros, so callers check for null before
// they read the tree.
const void* new_tree(const std::variant<EFI_STATUS, handed_over>& result) {
    EXPECT_TRUE(std::holds_alternative<handed_over>(result));
    return std::holds_alternative<handed_over>(result) ? at(std::get<handed_over>(result).dtb_addr) : nullptr;
}

std::vector<std::string> subnodes(const void* fdt, const char* path) {
    std::vector<std::string> names;
    int node;
    fdt_for_each_subnode(node, fdt, fdt_path_offset(fdt, path)) names.emplace_back(fdt_get_name(fdt, node, nullptr));
    return names;
}

std::vector<std::string> property_names(const void* fdt, const char* path) {
    std::vector<std::string> names;
    int offset;
    fdt_for_each_property_offset(offset, fdt, fdt_path_offset(fdt, path)) {
        const char* name = nullptr;
        fdt_getprop_by_offset(fdt, offset, &name, nullptr);
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());  // libfdt adds a property before the others
    return names;
}

// String properties in a device tree include their terminating NUL, so "quiet" compares as six
// bytes. Empty text gives one zero byte, which differs from a property that is absent.
std::vector<uint8_t> with_nul(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// With neither a "dtb=" file nor a firmware table the stub builds its own tree. The exact lists of
// properties and subnodes also catch anything added beyond the two cell counts and /chosen.
TEST(EfiDeviceTree, GeneratedTreeHasTwoCellRootAndChosen) {
    boot_world w;
    const void* dtb = new_tree(w.boot("console=ttyAMA0 quiet"));
    ASSERT_NE(dtb, nullptr);
    EXPECT_EQ(w.fw.console_text(), console_lines({"Generating empty DTB\n", "Exiting boot services...\n"}));
    EXPECT_EQ(property_names(dtb, "/"), (std::vector<std::string>{"#address-cells", "#size-cells"}));
    EXPECT_EQ(property(dtb, "/", "#address-cells"), be32(2));
    EXPECT_EQ(property(dtb, "/", "#size-cells"), be32(2));
    EXPECT_EQ(subnodes(dtb, "/"), std::vector<std::string>{"chosen"});
    EXPECT_EQ(property(dtb, "/chosen", "bootargs"), with_nul("console=ttyAMA0 quiet"));
    EXPECT_EQ(property(dtb, "/chosen", "quarn,uefi-system-table"),
              be64(reinterpret_cast<uintptr_t>(w.fw.system_table())));
    EXPECT_EQ(fdt_num_mem_rsv(dtb), 0);
    // Packed: the tree is no larger than its content.
    EXPECT_LT(fdt_totalsize(dtb), 1024u);
    // The new tree and nothing else stays in pages.
    ASSERT_EQ(w.fw.live_pages().size(), 1u);
    EXPECT_EQ(w.fw.live_pages()[0].address, reinterpret_cast<uintptr_t>(dtb));
    // Packing shrinks the size stated in the tree's header, not the allocation: 512 pages of 4 KiB
    // remain, the full 2 MiB.
    EXPECT_EQ(w.fw.live_pages()[0].pages, 512u);
}

// The values of the final memory map are not known while the tree is built, so all-ones
// placeholders reserve their places. The start address takes eight bytes and the other three take
// four. A packed tree has no spare room, so a later value can replace a placeholder in place only
// if its width is the same.
TEST(EfiDeviceTree, PlaceholdersAreAllOnesAtTheirFinalWidthsBeforeTheExit) {
    boot_world w;
    // An optional keeps a missing property apart from one with a wrong value. The values are
    // gathered inside the hook, because after the boot the placeholders would no longer be seen.
    std::vector<std::optional<std::vector<uint8_t>>> seen;
    // The final map's size probe comes right after the tree is packed; the
    // new tree is the latest page allocation then.
    w.memory.before_each_read([&](unsigned call) {
        if (call != 2) return;
        const void* dtb = at(static_cast<uint32_t>(w.fw.page_history().back().address));
        for (const char* name : {"quarn,uefi-mmap-start", "quarn,uefi-mmap-size", "quarn,uefi-mmap-desc-size",
                                 "quarn,uefi-mmap-desc-ver"}) {
            seen.push_back(property(dtb, "/chosen", name));
        }
    });
    ASSERT_NE(new_tree(w.boot("")), nullptr);
    EXPECT_EQ(seen, (std::vector<std::optional<std::vector<uint8_t>>>{
                        be64(~0ull), be32(~0u), be32(~0u), be32(~0u)}));
}

// The new tree takes over the content of the firmware's tree but not its memory reservations. The
// firmware's own copy must stay as it was, which the reservation count of 2 and the byte
// comparison confirm.
TEST(EfiDeviceTree, FirmwareTreeIsCopiedWithoutItsReservations) {
    const struct {
        std::string command_line;
        std::vector<uint8_t> bootargs;
    } cases[] = {
        {"root=/dev/vda", with_nul("root=/dev/vda")},
        {"", with_nul("from firmware")},  // an empty command line leaves it
    };
    for (const auto& c : cases) {
        boot_world w;
        auto tree = make_tree({{{0x48000000, 0x1000}, {0x49000000, 0x2000}},
                               {{"bootargs", "from firmware"}, {"stdout-path", "/pl011"}}});
        void* firmware = w.publish_firmware_dtb(tree);
        const void* dtb = new_tree(w.boot(c.command_line));
        ASSERT_NE(dtb, nullptr);
        EXPECT_EQ(w.fw.console_text(),
                  console_lines({"Using DTB from configuration table\n", "Exiting boot services...\n"}));
        EXPECT_EQ(fdt_num_mem_rsv(dtb), 0);
        EXPECT_EQ(fdt_num_mem_rsv(firmware), 2);
        EXPECT_EQ(0, memcmp(firmware, tree.data(), tree.size()));
        EXPECT_EQ(property(dtb, "/", "model"), with_nul("quarn-test"));
        // The cell counts belong to a generated root; a copied root does not gain them.
        EXPECT_EQ(property(dtb, "/", "#address-cells"), std::nullopt);
        EXPECT_EQ(property(dtb, "/chosen", "bootargs"), c.bootargs);
        EXPECT_EQ(property(dtb, "/chosen", "stdout-path"), with_nul("/pl011"));
        EXPECT_TRUE(property(dtb, "/chosen", "quarn,uefi-mmap-desc-ver").has_value());
    }
}

// A firmware tree with a bad header is reported and passed over, and the boot goes on with a
// generated tree. The same fault in a file named by "dtb=" ends the boot with EFI_LOAD_ERROR
// instead.
TEST(EfiDeviceTree, FirmwareTreeWithABadHeaderIsReplacedByAnEmptyOne) {
    boot_world w;
    auto tree = make_tree({});
    // Flips the first byte of the magic number, from 0xd0 to 0x2f, so the header check fails.
    tree[0] ^= 0xff;
    w.publish_firmware_dtb(tree);
    const void* dtb = new_tree(w.boot(""));
    ASSERT_NE(dtb, nullptr);
    EXPECT_EQ(w.fw.console_text(),
              console_lines({"ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n",
                             "Generating empty DTB\n", "Exiting boot services...\n"}));
    EXPECT_EQ(subnodes(dtb, "/"), std::vector<std::string>{"chosen"});
    // An empty command line adds no bootargs property at all, not even an empty string.
    EXPECT_EQ(property(dtb, "/chosen", "bootargs"), std::nullopt);
}

// Gives exactly size bytes: a longer tree is cut and a shorter one is filled up with zeros. The
// minimum keeps the end iterator inside the tree. Cutting imitates a truncated file, filling a
// file with bytes after the tree.
std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& tree, size_t size) {
    std::vector<uint8_t> bytes(tree.begin(), tree.begin() + std::min(size, tree.size()));
    bytes.resize(size, 0);
    return bytes;
}

TEST(EfiDeviceTree, TreeFromDtbFileWinsWhenSecureBootIsOff) {
    boot_world w;
    w.publish_firmware_dtb(make_tree({}));
    auto tree = make_tree({{}, {{"from-file", "yes"}}});
    // Bytes after the tree's end are accepted.
    w.image_volume.add_file(u"board.dtb", bytes_of(tree, tree.size() + 100));
    // The two strings play different parts: the first becomes bootargs, while the file to load is
    // named by the UTF-16 load options.
    const void* dtb = new_tree(w.boot("dtb=board.dtb", u"dtb=board.dtb"));
    ASSERT_NE(dtb, nullptr);
    EXPECT_EQ(w.fw.console_text(), console_lines({"Using DTB from command line\n", "Exiting boot services...\n"}));
    EXPECT_EQ(property(dtb, "/chosen", "from-file"), with_nul("yes"));
    EXPECT_EQ(property(dtb, "/chosen", "bootargs"), with_nul("dtb=board.dtb"));
    // The loaded file's pages stay with the new tree's.
    EXPECT_EQ(w.fw.live_pages().size(), 2u);
}

// Only a clear report that Secure Boot is off lets the file in; a state that cannot be determined
// counts like an enabled one. Two bytes in SecureBoot stand for the undetermined state. "nodtb=1"
// shows that the line about ignoring the file is also printed when "dtb=" is merely part of a
// longer word.
TEST(EfiDeviceTree, DtbOptionIgnoredUnlessSecureBootIsReportedOff) {
    const struct {
        const char* what;
        std::vector<uint8_t> secure_boot;  // empty: no variable
        const char* command_line;
        const char* first_line;
    } cases[] = {
        {"enabled", {1}, "dtb=board.dtb", "UEFI Secure Boot is enabled.\n"},
        {"enabled, inside a word", {1}, "nodtb=1", "UEFI Secure Boot is enabled.\n"},
        {"undetermined", {1, 0}, "dtb=board.dtb", "ERROR: Could not determine UEFI Secure Boot status.\n"},
    };
    for (const auto& c : cases) {
        boot_world w;
        w.variables.set(u"SecureBoot", global_variable, 6, c.secure_boot);
        w.variables.set(u"SetupMode", global_variable, 6, {0});
        w.image_volume.add_file(u"board.dtb", make_tree({}));
        w.publish_firmware_dtb(make_tree({}));
        const void* dtb = new_tree(w.boot(c.command_line, u"dtb=board.dtb"));
        ASSERT_NE(dtb, nullptr) << c.what;
        EXPECT_EQ(w.fw.console_text(),
                  console_lines({c.first_line, "ERROR: Ignoring DTB from command line.\n",
                                 "Using DTB from configuration table\n", "Exiting boot services...\n"}))
            << c.what;
        // The file is not even opened, so nothing of it is read before it is ignored.
        EXPECT_TRUE(w.image_volume.opened().empty()) << c.what;
    }
}

// An empty file is treated as if no tree had been named: no error is printed and the firmware's
// tree is used. A file that cannot be opened, by contrast, ends the step.
TEST(EfiDeviceTree, EmptyDtbFileFallsToTheFirmwareTree) {
    boot_world w;
    w.image_volume.add_file(u"empty.dtb", {});
    w.publish_firmware_dtb(make_tree({}));
    ASSERT_NE(new_tree(w.boot("dtb=empty.dtb", u"dtb=empty.dtb")), nullptr);
    EXPECT_EQ(w.fw.console_text(),
              console_lines({"Using DTB from configuration table\n", "Exiting boot services...\n"}));
}

// Each case breaks one step and expects the full console text, the status and no memory left
// behind. The cases differ in how far the step gets, so the releases are checked with the file,
// the new tree or the memory map already in place.
TEST(EfiDeviceTree, FailureExitsPrintTheirLinesAndFreeEverything) {
    auto tree = make_tree({});
    // The padding makes the tree far longer than the 1000 bytes kept of it, so its header states a
    // size the file does not have.
    auto truncated_tree = make_tree({.padding = 4000});
    const struct {
        const char* what;
        std::vector<uint8_t> dtb_file;  // named by "dtb=" when not empty
        service failing;
        // Counts calls of the failing service from one. For AllocatePages the first call holds the
        // loaded file and the second the new tree, so 2 strikes the new tree.
        unsigned nth;
        // EFI_SUCCESS is a failure for GetMemoryMap here: a size probe is expected to answer that
        // the buffer is too small, and success leaves the stub without a usable size.
        EFI_STATUS injected;
        std::vector<const char*> lines;
    } cases[] = {
        {"new tree not allocated", tree, service::AllocatePages, 2, EFI_OUT_OF_RESOURCES,
         {"Using DTB from command line\n", "Exiting boot services...\n",
          "ERROR: Unable to allocate memory for new device tree.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"truncated file", bytes_of(truncated_tree, 1000), service::count, 0, 0,
         {"Using DTB from command line\n", "Exiting boot services...\n", "ERROR: Truncated device tree! foo!\n",
          "ERROR: Unable to construct new device tree.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"invalid header", std::vector<uint8_t>(200, 0x11), service::count, 0, 0,
         {"Using DTB from command line\n", "Exiting boot services...\n", "ERROR: Device Tree header not valid!\n",
          "ERROR: Unable to construct new device tree.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"content beyond 2 MiB", make_tree({.padding = 0x200000}), service::count, 0, 0,
         {"Using DTB from command line\n", "Exiting boot services...\n",
          "ERROR: Unable to construct new device tree.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"no room left for /chosen", make_tree({.padding = 0x200000 - 200}), service::count, 0, 0,
         {"Using DTB from command line\n", "Exiting boot services...\n",
          "ERROR: Unable to construct new device tree.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"final map not fetched", tree, service::GetMemoryMap, 2, EFI_SUCCESS,
         {"Using DTB from command line\n", "Exiting boot services...\n", "ERROR: Exit boot services failed.\n",
          "ERROR: Failed to update FDT and exit boot services\n"}},
        {"runtime map not allocated", {}, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
         {"ERROR: Unable to retrieve UEFI memory map.\n", "ERROR: Failed to update FDT and exit boot services\n"}},
        {"memory map size probe answers success", {}, service::GetMemoryMap, 1, EFI_SUCCESS,
         {"ERROR: Unable to retrieve UEFI memory map.\n", "ERROR: Failed to update FDT and exit boot services\n"}},
    };
    for (const auto& c : cases) {
        boot_world w;
        // service::count marks the cases without an injected failure, where the content of the
        // file alone causes the error.
        if (c.failing != service::count) w.fw.fail_call(c.failing, c.nth, c.injected);
        std::u16string options;
        // Without file bytes there is no "dtb=" option either. Those cases fail while the first
        // memory map is prepared, before a tree is chosen, so no line about the tree's source
        // appears.
        if (!c.dtb_file.empty()) {
            w.image_volume.add_file(u"board.dtb", c.dtb_file);
            options = u"dtb=board.dtb";
        }
        auto result = w.boot("", options);
        ASSERT_TRUE(std::holds_alternative<EFI_STATUS>(result)) << c.what;
        // A failed pool allocation for the runtime map passes its own status on; the other
        // failures, whatever was injected, come back as EFI_LOAD_ERROR.
        EFI_STATUS expected = c.failing == service::AllocatePool ? EFI_OUT_OF_RESOURCES : EFI_LOAD_ERROR;
        EXPECT_EQ(std::get<EFI_STATUS>(result), expected) << c.what;
        std::string lines;
        for (const char* l : c.lines) lines += console_line(l);
        EXPECT_EQ(w.fw.console_text(), lines) << c.what;
        EXPECT_TRUE(w.fw.live_pages().empty()) << c.what;
        // The runtime map was allocated from the pool before the tree was built, so the later
        // failures have to release it as well.
        EXPECT_TRUE(w.fw.live_pool().empty()) << c.what;
        EXPECT_EQ(w.final_map(), nullptr) << c.what;
    }
}

// A tree that libfdt would loop on (a property length of -12) or open by
// copying almost 4 GiB (a reservation map without its end) is one it cannot
// open: named by "dtb=" or published by the firmware.
TEST(EfiDeviceTree, DamagedTreeIsOneThatCannotBeOpened) {
    const struct {
        const char* what;
        // 0xfffffff4 is -12 as a signed 32-bit number. A property starts with 12 bytes of tag,
        // length and name offset, so adding -12 leads a walk back to the same property without
        // end.
        void (*damage)(uint8_t*);
    } damages[] = {
        {"property length -12", [](uint8_t* t) { set_property_length(t, "model", 0xfffffff4); }},
        {"reservations without end", unterminate_reservations},
    };
    for (const auto& d : damages) {
        for (bool from_file : {true, false}) {
            boot_world w;
            auto tree = make_tree({{{0x48000000, 0x1000}}, {{"bootargs", "from the tree"}}});
            // The damage gets 16 spare bytes to work with, the size of one reservation entry. The
            // buffer is then set to the size the header states, so the file is not refused earlier
            // as truncated.
            tree.resize(tree.size() + 16);
            d.damage(tree.data());
            tree.resize(fdt_totalsize(tree.data()));
            std::u16string options;
            if (from_file) {
                w.image_volume.add_file(u"board.dtb", tree);
                options = u"dtb=board.dtb";
            } else {
                w.publish_firmware_dtb(tree);
            }
            auto result = w.boot("", options);
            ASSERT_TRUE(std::holds_alternative<EFI_STATUS>(result)) << d.what;
            EXPECT_EQ(std::get<EFI_STATUS>(result), EFI_LOAD_ERROR) << d.what;
            // Both sources must end alike; only the line naming the source differs.
            EXPECT_EQ(w.fw.console_text(),
                      console_lines({from_file ? "Using DTB from command line\n" : "Using DTB from configuration table\n",
                                     "Exiting boot services...\n", "ERROR: Unable to construct new device tree.\n",
                                     "ERROR: Failed to update FDT and exit boot services\n"}))
                << d.what << (from_file ? " (file)" : " (firmware)");
            EXPECT_TRUE(w.fw.live_pages().empty()) << d.what;
            EXPECT_TRUE(w.fw.live_pool().empty()) << d.what;
        }
    }
}

// A file that was asked for but cannot be opened is fatal, and the published firmware tree is not
// used in its place.
TEST(EfiDeviceTree, DtbFileThatCannotBeLoadedEndsTheStep) {
    for (bool novamap : {false, true}) {
        boot_world w;
        quarn::novamap_flag = novamap;
        w.publish_firmware_dtb(make_tree({}));
        auto result = w.boot("", u"dtb=missing.dtb");
        ASSERT_TRUE(std::holds_alternative<EFI_STATUS>(result));
        EXPECT_EQ(std::get<EFI_STATUS>(result), EFI_LOAD_ERROR);
        EXPECT_EQ(w.fw.console_text(),
                  console_lines({"ERROR: Failed to open file: missing.dtb\n", "ERROR: Failed to load device tree!\n",
                                 "ERROR: Failed to update FDT and exit boot services\n"}));
        EXPECT_TRUE(w.fw.live_pages().empty());
        EXPECT_TRUE(w.fw.live_pool().empty());
        // The single pool allocation is the runtime map, which is not prepared when novamap is
        // set. The failure must release it in one case and cope with its absence in the other.
        EXPECT_EQ(w.fw.calls(service::AllocatePool), novamap ? 0u : 1u);
    }
}

}  // namespace
