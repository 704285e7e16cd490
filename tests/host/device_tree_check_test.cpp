// The bounded walk over a device tree from outside: well-formed trees pass
// whatever their version and block order, and each kind of damage that would
// make libfdt loop, copy past the tree or read past its blocks is refused.
#include "runtime/device_tree_check.h"

#include <gtest/gtest.h>

#include <libfdt.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/host/damaged_tree.h"

namespace {

using quarn::test::property_length_offset;
using quarn::test::set_property_length;
using quarn::test::set_tree_word;
using quarn::test::tree_word;
using quarn::test::unterminate_reservations;

constexpr uint32_t room = 64;  // after the tree's end, for damage that grows it

// A tree as libfdt writes one: two reservations, a root with cell counts,
// a memory node and /chosen. Held 8-byte aligned.
struct sample_tree {
    std::vector<uint64_t> words = std::vector<uint64_t>(512);
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
    uint32_t total() { return tree_word(bytes(), 4); }

    sample_tree() {
        void* fdt = words.data();
        fdt_create(fdt, static_cast<int>(words.size() * 8 - room));
        fdt_add_reservemap_entry(fdt, 0x48000000, 0x1000);
        fdt_add_reservemap_entry(fdt, 0x49000000, 0x2000);
        fdt_finish_reservemap(fdt);
        fdt_begin_node(fdt, "");
        fdt_property_u32(fdt, "#address-cells", 1);
        fdt_property_u32(fdt, "#size-cells", 1);
        fdt_property_string(fdt, "model", "quarn-test");
        fdt_begin_node(fdt, "memory@40000000");
        fdt_property_string(fdt, "device_type", "memory");
        const fdt32_t reg[] = {cpu_to_fdt32(0x40000000), cpu_to_fdt32(0x10000000)};
        fdt_property(fdt, "reg", reg, sizeof reg);
        fdt_end_node(fdt);
        fdt_begin_node(fdt, "chosen");
        fdt_property_string(fdt, "bootargs", "console=ttyAMA0");
        fdt_end_node(fdt);
        fdt_end_node(fdt);
        fdt_finish(fdt);
    }
};

struct walk_case {
    const char* name;
    std::function<void(uint8_t*)> damage;
    bool readable;
};

const walk_case walk_cases[] = {
    {"intact", [](uint8_t*) {}, true},
    {"version_16_without_structure_size", [](uint8_t* t) {
         set_tree_word(t, 20, 16);
         set_tree_word(t, 24, 16);
         set_tree_word(t, 36, 0);
     }, true},
    {"strings_before_structure", [](uint8_t* t) {
         // The strings copied to the tree's end, the old ones left unused.
         const uint32_t total = tree_word(t, 4), strings = tree_word(t, 12), size = tree_word(t, 32);
         std::memmove(t + total, t + strings, size);
         set_tree_word(t, 12, total);
         set_tree_word(t, 4, total + size);
     }, true},
    {"bad_magic", [](uint8_t* t) { t[0] ^= 1; }, false},
    {"version_1", [](uint8_t* t) { set_tree_word(t, 20, 1); }, false},
    {"last_compatible_version_18", [](uint8_t* t) { set_tree_word(t, 24, 18); }, false},
    {"total_size_below_header", [](uint8_t* t) { set_tree_word(t, 4, 39); }, false},
    {"total_size_above_int_max", [](uint8_t* t) { set_tree_word(t, 4, 0x80000000); }, false},
    {"structure_past_total_size", [](uint8_t* t) { set_tree_word(t, 36, tree_word(t, 4)); }, false},
    {"structure_offset_in_header", [](uint8_t* t) { set_tree_word(t, 8, 36); }, false},
    {"strings_size_wraps", [](uint8_t* t) { set_tree_word(t, 32, 0xfffffff0); }, false},
    {"reservation_offset_past_total_size", [](uint8_t* t) { set_tree_word(t, 16, tree_word(t, 4) + 8); }, false},
    {"reservations_run_into_structure", [](uint8_t* t) {
         set_tree_word(t, tree_word(t, 16) + 2 * 16 + 12, 0x1000);  // the terminating entry's size
     }, false},
    {"reservations_run_to_the_end", [](uint8_t* t) { unterminate_reservations(t); }, false},
    {"property_length_minus_12", [](uint8_t* t) { set_property_length(t, "model", 0xfffffff4); }, false},
    {"property_length_minus_16", [](uint8_t* t) { set_property_length(t, "model", 0xfffffff0); }, false},
    {"property_length_minus_8", [](uint8_t* t) { set_property_length(t, "reg", 0xfffffff8); }, false},
    {"property_value_past_structure", [](uint8_t* t) {
         const uint32_t at = property_length_offset(t, "bootargs");
         const uint32_t end = tree_word(t, 8) + tree_word(t, 36);
         set_tree_word(t, at, end - (at + 8) + 1);
     }, false},
    {"property_name_past_strings", [](uint8_t* t) {
         set_tree_word(t, property_length_offset(t, "model") + 4, tree_word(t, 32));
     }, false},
    {"property_name_without_nul", [](uint8_t* t) {
         // The last string, "bootargs", loses its NUL.
         set_tree_word(t, 32, tree_word(t, 32) - 1);
     }, false},
    {"node_name_without_nul", [](uint8_t* t) {
         // The structure block ends inside the first node name after the root.
         const uint8_t* structure = t + tree_word(t, 8);
         const void* name = memmem(structure, tree_word(t, 36), "memory@", 7);
         ASSERT_NE(name, nullptr);
         set_tree_word(t, 36, static_cast<uint32_t>(static_cast<const uint8_t*>(name) - structure + 3));
     }, false},
    {"no_end_tag", [](uint8_t* t) { set_tree_word(t, 36, tree_word(t, 36) - 4); }, false},
    {"unknown_tag", [](uint8_t* t) { set_tree_word(t, tree_word(t, 8) + tree_word(t, 36) - 4, 5); }, false},
};

void PrintTo(const walk_case& c, std::ostream* os) { *os << c.name; }

class walk : public testing::TestWithParam<walk_case> {};

TEST_P(walk, readable_or_refused) {
    sample_tree tree;
    ASSERT_TRUE(device_tree_is_readable(tree.bytes(), tree.total()));
    GetParam().damage(tree.bytes());
    EXPECT_EQ(device_tree_is_readable(tree.bytes(), 0xffffffff), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(device_tree, walk, testing::ValuesIn(walk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Before version 16 a value of 8 bytes or more starts at the next 8-byte
// boundary of the structure block: such a tree is read as libfdt reads it.
TEST(walk_versions, values_before_version_16_are_8_byte_aligned) {
    // Header, an empty reservation map, the strings, then the structure
    // block to the tree's end: the root with "reg", whose value would start
    // at offset 20 and is moved to 24.
    std::vector<uint64_t> words(16);
    auto* t = reinterpret_cast<uint8_t*>(words.data());
    const uint32_t header[] = {0xd00dfeed, 100, 60, 56, 40, 15, 15, 0, 4};
    for (uint32_t i = 0; i < 9; ++i) set_tree_word(t, 4 * i, header[i]);
    std::memcpy(t + 56, "reg", 4);
    const uint32_t structure[] = {1, 0, 3, 8, 0, 0, 0x11111111, 0x22222222, 2, 9};
    for (uint32_t i = 0; i < 10; ++i) set_tree_word(t, 60 + 4 * i, structure[i]);
    EXPECT_TRUE(device_tree_is_readable(t, 100));
    int length = 0;
    const void* reg = fdt_getprop(t, 0, "reg", &length);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(tree_word(static_cast<const uint8_t*>(reg), 0), 0x11111111u);
    // Read as version 16, the value starts at 20 and its end tag is lost.
    set_tree_word(t, 20, 16);
    EXPECT_FALSE(device_tree_is_readable(t, 100));
}

TEST(walk_bounds, total_size_must_fit_the_limit) {
    sample_tree tree;
    EXPECT_TRUE(device_tree_is_readable(tree.bytes(), tree.total()));
    EXPECT_FALSE(device_tree_is_readable(tree.bytes(), tree.total() - 1));
}

TEST(walk_bounds, only_8_byte_aligned_trees) {
    sample_tree tree;
    std::vector<uint64_t> moved(tree.words.size() + 1);
    for (uint32_t shift : {4u, 1u}) {
        uint8_t* at = reinterpret_cast<uint8_t*>(moved.data()) + shift;
        std::memcpy(at, tree.bytes(), tree.total());
        EXPECT_FALSE(device_tree_is_readable(at, 0xffffffff)) << shift;
    }
    EXPECT_FALSE(device_tree_is_readable(nullptr, 0xffffffff));
}

}  // namespace
