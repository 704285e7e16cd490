/*
 * Checks which RAM start validate_ram_start answers for a candidate address and a device tree, or
 * for an address that holds no usable tree. Each row of ram_cases carries device tree source;
 * compile_tree runs dtc on it and returns the blob in memory, and the test passes the blob's
 * address with the candidate, then compares both the answer and the blob. Other tests pass null,
 * an ATAG list and damaged blobs, where the candidate must come back, and one checks
 * read_cell_value alone. The tree tests need a working dtc and a writable /tmp.
 */
#include "decompressor/ram_start_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/damaged_tree.h"

namespace {

// A device tree compiled by dtc, held 8-byte aligned as a boot loader
// would pass it.
struct compiled_tree {
    // Held as 64-bit words rather than bytes because that gives the blob its 8-byte alignment; the
    // last word may end in zero padding.
    std::vector<uint64_t> words;
    // Valid only while this object lives and words is not resized, so ask again after a resize
    // instead of keeping the number.
    uintptr_t address() const { return reinterpret_cast<uintptr_t>(words.data()); }
};

// Goes through files in a temporary directory of its own, so that parallel test runs do not
// overwrite each other's tree. The checks are EXPECT because gtest's ASSERT macros need a function
// returning void; after a failure the function therefore carries on and returns whatever could be
// read.
compiled_tree compile_tree(const std::string& source) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/ram_start_check.XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    const std::string dts = std::string(dir) + "/tree.dts";
    const std::string dtb = std::string(dir) + "/tree.dtb";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before dtc opens it. The version line is added here, so the sources in the tables start
    // at the root node.
    std::ofstream(dts) << "/dts-v1/;\n" << source;
    // The -q option quiets dtc's warnings, which trees with odd cell counts or nodes lacking a
    // unit address would otherwise cause.
    const std::string command =
        std::string(QUARN_DTC) + " -q -I dts -O dtb -o " + dtb + " " + dts;
    EXPECT_EQ(std::system(command.c_str()), 0) << source;
    std::ifstream in(dtb, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::remove(dts.c_str());
    std::remove(dtb.c_str());
    // Works only on an empty directory, so both files have to be removed first.
    rmdir(dir);
    compiled_tree tree;
    // Rounds up to whole words: 13 bytes need (13 + 7) / 8 = 2 words. The resize zeroes them, so
    // the bytes after the blob are defined when the words are compared later.
    tree.words.resize((bytes.size() + 7) / 8);
    std::memcpy(tree.words.data(), bytes.data(), bytes.size());
    return tree;
}

// One tree and one question about it. The rows together pin down this order: a candidate inside a
// counted bank is returned as it is; otherwise the lowest counted bank start is returned, rounded
// up to 2 MiB; with no bank to use, the candidate comes back.
struct ram_case {
    // Used as the suffix of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Root node content decides how reg is read: one address and one size cell when the counts are
    // missing, and no bank at all for a count of 0 or 3. Entries of size zero, incomplete entries
    // at the end and banks starting at or above 4 GiB do not count. A quarn,usable-memory property
    // replaces reg, even when it is too short to give a bank.
    const char* source;
    // Tested against banks whose end is exclusive. A bank at 0x80000000 of size 0x8000000 ends at
    // 0x88000000, so candidate 0x88000000 lies outside it and the answer is 0x80000000. Ends need
    // 64 bits: 0xc0000000 + 0x140000000 is 0x200000000, which would be 0 in 32 bits and shut out
    // candidate 0xf0000000.
    uint32_t candidate;
    // A lowest start of 0x60100000 gives 0x60200000, while 0xfff00000 would round up past 32 bits,
    // so the candidate is kept. A range in /chosen clips the banks before this choice: with
    // 0x90000000 to 0x91000000 and a bank at 0x80000000, candidate 0x88000000 is no longer covered
    // and the answer is 0x90000000.
    uint32_t expected;
};

// Cells of one each unless a case says otherwise.
const ram_case ram_cases[] = {
    {"bank_holds_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x40000000>; };
    };)", 0x88000000, 0x88000000},
    {"candidate_in_later_bank_wins_over_lower_bank", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@60000000 { device_type = "memory"; reg = <0x60000000 0x1000000>; };
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x40000000>; };
    };)", 0x88000000, 0x88000000},
    {"bank_end_is_exclusive", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x8000000>; };
    };)", 0x88000000, 0x80000000},
    {"lowest_start_rounded_up_to_2mib", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@90000000 { device_type = "memory"; reg = <0x90000000 0x10000000>; };
        memory@60100000 { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)", 0x40000000, 0x60200000},
    {"several_entries_in_one_reg", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory { device_type = "memory";
                 reg = <0x90000000 0x10000000 0x60100000 0x1000000 0x88000000 0x100000>; };
    };)", 0x88000000, 0x88000000},
    {"lowest_start_0_gives_0", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@0 { device_type = "memory"; reg = <0x0 0x10000000>; };
    };)", 0x40000000, 0x0},
    {"highest_2mib_boundary_kept", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@ffe00000 { device_type = "memory"; reg = <0xffe00000 0x100000>; };
    };)", 0x40000000, 0xffe00000},
    {"start_above_last_2mib_boundary_keeps_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@fff00000 { device_type = "memory"; reg = <0xfff00000 0x100000>; };
    };)", 0x40000000, 0x40000000},
    {"no_memory_node_keeps_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { bootargs = "console=ttyAMA0"; };
    };)", 0x40000000, 0x40000000},
    {"only_device_type_memory_counts", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@20000000 { reg = <0x20000000 0x1000000>; };
        sram@30000000 { device_type = "memory-sram"; reg = <0x30000000 0x1000000>; };
        cpu@0 { device_type = "cpu"; reg = <0x0 0x1>; };
        memory@60000000 { device_type = "memory"; reg = <0x60000000 0x1000000>; };
    };)", 0x40000000, 0x60000000},
    {"root_node_can_be_the_memory_node", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        device_type = "memory"; reg = <0x60100000 0x1000000>;
    };)", 0x40000000, 0x60200000},
    {"memory_node_without_banks_skipped", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@20000000 { device_type = "memory"; };
        memory@60000000 { device_type = "memory"; reg = <0x60000000 0x1000000>; };
    };)", 0x40000000, 0x60000000},

    // Cell counts.
    {"address_cells_3_keeps_candidate", R"(/ {
        #address-cells = <3>; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x0 0x0 0x60000000 0x1000000>; };
    };)", 0x40000000, 0x40000000},
    {"address_cells_0_keeps_candidate", R"(/ {
        #address-cells = <0>; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x1000000>; };
    };)", 0x40000000, 0x40000000},
    {"size_cells_0_keeps_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <0>;
        memory { device_type = "memory"; reg = <0x60000000>; };
    };)", 0x40000000, 0x40000000},
    {"size_cells_3_keeps_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <3>;
        memory { device_type = "memory"; reg = <0x60000000 0x0 0x0 0x1000000>; };
    };)", 0x40000000, 0x40000000},
    {"missing_cell_counts_mean_one_each", R"(/ {
        memory { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)", 0x40000000, 0x60200000},
    {"missing_size_cells_means_one", R"(/ {
        #address-cells = <2>;
        memory { device_type = "memory"; reg = <0x0 0x60100000 0x1000000>; };
    };)", 0x40000000, 0x60200000},
    {"missing_address_cells_means_one", R"(/ {
        #size-cells = <2>;
        memory { device_type = "memory"; reg = <0x60100000 0x0 0x1000000>; };
    };)", 0x40000000, 0x60200000},
    {"cell_count_shorter_than_a_cell_means_one", R"(/ {
        #address-cells = [00 00 02]; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)", 0x40000000, 0x60200000},

    // Two address cells, two size cells.
    {"bank_at_or_above_4gib_skipped", R"(/ {
        #address-cells = <2>; #size-cells = <2>;
        memory { device_type = "memory";
                 reg = <0x1 0x0 0x0 0x10000000  0x0 0x90100000 0x0 0x1000000>; };
    };)", 0x40000000, 0x90200000},
    {"bank_crossing_4gib_has_64bit_end", R"(/ {
        #address-cells = <2>; #size-cells = <2>;
        memory { device_type = "memory"; reg = <0x0 0xc0000000 0x1 0x40000000>; };
    };)", 0xf0000000, 0xf0000000},
    {"two_cell_size_high_word_first", R"(/ {
        #address-cells = <2>; #size-cells = <2>;
        memory@20000000 { device_type = "memory"; reg = <0x0 0x20000000 0x0 0x0>; };
        memory@40000000 { device_type = "memory"; reg = <0x0 0x40000000 0x0 0x8000000>; };
    };)", 0x44000000, 0x44000000},

    // Entries that do not count.
    {"zero_sized_entries_skipped", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x20000000 0x0 0x60100000 0x1000000>; };
    };)", 0x40000000, 0x60200000},
    {"half_entry_at_end_ignored", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x60100000 0x1000000 0x20000000>; };
    };)", 0x40000000, 0x60200000},
    {"reg_shorter_than_an_entry_skipped", R"(/ {
        #address-cells = <2>; #size-cells = <1>;
        memory@20000000 { device_type = "memory"; reg = <0x0 0x20000000>; };
        memory@60000000 { device_type = "memory"; reg = <0x0 0x60000000 0x1000000>; };
    };)", 0x40000000, 0x60000000},
    {"reg_length_not_multiple_of_4_rounded_down", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory { device_type = "memory"; reg = [60 10 00 00 01 00 00 00 20 00 00 00 00 00]; };
    };)", 0x40000000, 0x60200000},

    // "quarn,usable-memory" in place of "reg".
    {"usable_memory_replaces_reg", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory { device_type = "memory"; reg = <0x60000000 0x20000000>;
                 quarn,usable-memory = <0x70000000 0x1000000>; };
    };)", 0x68000000, 0x70000000},
    {"short_usable_memory_skips_node_despite_reg", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        memory@60000000 { device_type = "memory"; reg = <0x60100000 0x1000000>;
                          quarn,usable-memory = <0x60100000>; };
        memory@90000000 { device_type = "memory"; reg = <0x90000000 0x1000000>; };
    };)", 0x40000000, 0x90000000},

    // The usable range in /chosen.
    {"usable_range_takes_precedence_over_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x90000000 0x1000000>; };
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x40000000>; };
    };)", 0x88000000, 0x90000000},
    {"usable_range_clips_bank_start_then_rounds", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x40000000 0x40000000>; };
        memory@20000000 { device_type = "memory"; reg = <0x20000000 0x10000000>; };
        memory@60100000 { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)", 0x60000000, 0x60200000},
    {"bank_starting_at_range_end_does_not_overlap", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x80000000 0x10000000>; };
        memory@40000000 { device_type = "memory"; reg = <0x40000000 0x10000000>; };
        memory@90000000 { device_type = "memory"; reg = <0x90000000 0x10000000>; };
    };)", 0x48000000, 0x48000000},
    {"zero_sized_range_keeps_candidate", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x90000000 0x0>; };
        memory@60100000 { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)", 0x40000000, 0x40000000},
    {"range_above_4gib_keeps_candidate", R"(/ {
        #address-cells = <2>; #size-cells = <2>;
        chosen { quarn,usable-memory-range = <0x1 0x0 0x0 0x1000000>; };
        memory@60100000 { device_type = "memory"; reg = <0x0 0x60100000 0x0 0x1000000>; };
    };)", 0x40000000, 0x40000000},
    {"short_range_ignored", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x90000000>; };
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x40000000>; };
    };)", 0x88000000, 0x88000000},
    {"only_first_range_entry_counts", R"(/ {
        #address-cells = <1>; #size-cells = <1>;
        chosen { quarn,usable-memory-range = <0x90000000 0x1000000 0x80000000 0x1000000>; };
        memory@80000000 { device_type = "memory"; reg = <0x80000000 0x40000000>; };
    };)", 0x88000000, 0x90000000},
    {"range_end_computed_in_64_bits", R"(/ {
        #address-cells = <2>; #size-cells = <2>;
        chosen { quarn,usable-memory-range = <0x0 0xc0100000 0x1 0x0>; };
        memory { device_type = "memory"; reg = <0x0 0xc0000000 0x0 0x20000000>; };
    };)", 0x40000000, 0xc0200000},
};

// Found by gtest through argument-dependent lookup; without it a failing row would be shown as a
// dump of the struct's raw bytes.
void PrintTo(const ram_case& c, std::ostream* os) { *os << c.name; }

// Holds no state, so the rows do not depend on each other or on their order.
class ram_start : public testing::TestWithParam<ram_case> {};

TEST_P(ram_start, answer_and_tree_unchanged) {
    const ram_case& c = GetParam();
    const compiled_tree tree = compile_tree(c.source);
    // A copy of the words, padding included, taken before the call to prove that the check only
    // reads the tree.
    const std::vector<uint64_t> before = tree.words;
    EXPECT_EQ(validate_ram_start(c.candidate, tree.address()), c.expected)
        << std::hex << "candidate 0x" << c.candidate;
    EXPECT_EQ(tree.words, before);
}

// The lambda names each test after its row. Without it gtest would number the rows, and inserting
// one would shift the names of those after it.
INSTANTIATE_TEST_SUITE_P(device_tree, ram_start, testing::ValuesIn(ram_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Null stands for no tree passed at all and must be answered without reading memory.
TEST(ram_start_without_tree, null_address_keeps_candidate) {
    EXPECT_EQ(validate_ram_start(0x60000000, 0), 0x60000000u);
}

// The candidate lies outside the listed memory on purpose. If the list were used, 0x20100000 would
// round up to 0x20200000; getting 0x60000000 back shows that it was not.
TEST(ram_start_without_tree, atag_list_keeps_candidate) {
    // ATAG_CORE, ATAG_MEM of 128 MiB at 0x20100000, ATAG_NONE.
    const uint32_t atags[] = {5, 0x54410001, 0, 4096, 0,
                              4, 0x54410002, 0x8000000, 0x20100000,
                              0, 0};
    EXPECT_EQ(validate_ram_start(0x60000000, reinterpret_cast<uintptr_t>(atags)),
              0x60000000u);
}

// Damage that made libfdt loop (a property length of -12) or that it does
// not notice on its own (a reservation map without its end): the tree cannot
// be read, so its bank does not count.
TEST(ram_start_damaged_tree, keeps_candidate) {
    // The model property is there only to be damaged. The bank start and the candidate differ, so
    // the answer tells whether the bank was counted.
    const char* source = R"(/ {
        #address-cells = <1>; #size-cells = <1>; model = "quarn-test";
        memory@60100000 { device_type = "memory"; reg = <0x60100000 0x1000000>; };
    };)";
    const struct {
        const char* what;
        // A plain function pointer, which a lambda without captures converts to; it edits the blob
        // in place.
        void (*damage)(uint8_t*);
    } cases[] = {
        {"property length -12", [](uint8_t* t) { quarn::test::set_property_length(t, "model", 0xfffffff4); }},
        {"reservations without end", quarn::test::unterminate_reservations},
    };
    for (const auto& c : cases) {
        // Compiled anew for each case, because the damage of the previous one stays in its tree.
        compiled_tree tree = compile_tree(source);
        // Shows first that the intact tree yields its bank, so that the changed answer below can
        // only come from the damage.
        ASSERT_EQ(validate_ram_start(0x40000000, tree.address()), 0x60200000u);
        // Adds 16 zero bytes behind the blob without touching its header. The words may move in
        // memory, which is why the address is taken again for the second call.
        tree.words.resize(tree.words.size() + 2);
        c.damage(reinterpret_cast<uint8_t*>(tree.words.data()));
        EXPECT_EQ(validate_ram_start(0x40000000, tree.address()), 0x40000000u) << c.what;
    }
}

// The first cell has its top bit set, so a sign-extended single cell would show up as
// 0xffffffff89abcdef. With two cells the same cell becomes the upper half.
TEST(read_cell_value, one_cell_zero_extended_two_cells_high_first) {
    const fdt32_t cells[] = {cpu_to_fdt32(0x89abcdef), cpu_to_fdt32(0x01234567)};
    EXPECT_EQ(read_cell_value(cells, 1), 0x89abcdefull);
    EXPECT_EQ(read_cell_value(cells, 2), 0x89abcdef01234567ull);
}

}  // namespace
