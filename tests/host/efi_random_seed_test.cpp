// The random seed table: the protocol's 32 bytes, the "RandomSeed" variable
// (used only once deleted), the merge of an earlier table, the warnings, and
// seed material never freed unzeroed (the fake firmware fails a test that
// frees a block still holding seed bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/guid.h"
#include "efi/rng.h"
#include "efi_stub/random_seed.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_rng.h"
#include "tests/fake_firmware/fake_variables.h"

namespace {

using quarn::fake::fake_firmware;
using quarn::fake::fake_rng;
using quarn::fake::fake_variables;
using quarn::fake::service;
using bytes = std::vector<uint8_t>;

// The GUID written out again, so that a slip in the stub's copy shows.
constexpr EFI_GUID seed_guid = {0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
// The attribute bits UEFI defines as non-volatile (1), boot service access (2) and runtime access
// (4).
constexpr UINT32 nv_bs_rt = 0x7;

// Expected console text is compared whole, so these strings must match the stub's output byte for
// byte, line endings included.
const std::string no_memory = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string no_seed = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
// Has no line ending, unlike the two above. It follows one of them directly in the expected text,
// so the console ends right after "only".
const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// Each byte is 5 more than the one before, modulo 256, so pattern(3, 0x21) gives 21 26 2b. A value
// comes back only after 256 bytes, which makes a shifted or shortened copy show. Different
// starting values keep the sources apart in a merged seed.
bytes pattern(size_t size, uint8_t seed) {
    bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 5);
    return b;
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One machine for one call of the stub. The firmware is declared first because the variables and
// the generator are built on it, and so it is also destroyed last. Without with_rng() there is no
// generator at all, which stands for firmware lacking the protocol.
struct seed_world {
    fake_firmware fw;
    fake_variables variables{fw};
    std::optional<fake_rng> rng;
    void* earlier = nullptr;

    void with_rng() { rng.emplace(fw); }
    // Stores the variable and registers its bytes as secret, so a block freed while still holding
    // them fails the test.
    void with_variable(const bytes& data) {
        variables.set(u"RandomSeed", seed_guid, nv_bs_rt, data);
        fw.watch_secret(data);
    }
    // A table an earlier stage installed, in pool as it must be.
    bytes with_earlier(uint32_t size, const bytes& seed) {
        // The block is sized by the real seed, while the size field takes whatever the caller
        // passes. That lets a test claim 0 bytes over a seed of 8.
        fw.allocate_pool(EfiACPIReclaimMemory, 4 + seed.size(), &earlier);
        std::memcpy(earlier, &size, 4);
        std::memcpy(static_cast<uint8_t*>(earlier) + 4, seed.data(), seed.size());
        fw.install_configuration_table(&seed_guid, earlier);
        fw.watch_secret(seed);
        return seed;
    }
    // The table installed now: its seed bytes.
    std::optional<bytes> seed() const {
        // Reads as many bytes as the table's own size field claims, so bytes reserved behind the
        // seed are not returned. No table gives nullopt, which differs from a table with an empty
        // seed.
        auto* st = const_cast<fake_firmware&>(fw).system_table();
        for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
            if (!efi_guid_equal(st->ConfigurationTable[i].VendorGuid, seed_guid)) continue;
            const auto* r = static_cast<const uint8_t*>(st->ConfigurationTable[i].VendorTable);
            uint32_t size;
            std::memcpy(&size, r, 4);
            return bytes(r + 4, r + 4 + size);
        }
        return std::nullopt;
    }
    // The pool block behind the installed table. Its size is what was allocated, which can exceed
    // 4 plus the size field when a source was given room but did not count.
    const quarn::fake::pool_block* installed_block() const {
        auto* st = const_cast<fake_firmware&>(fw).system_table();
        for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
            if (efi_guid_equal(st->ConfigurationTable[i].VendorGuid, seed_guid)) {
                return fw.find_pool_block(st->ConfigurationTable[i].VendorTable);
            }
        }
        return nullptr;
    }
};

// Each source adds its bytes behind the previous one: protocol, variable, earlier table. The block
// sizes are the 4-byte size field plus the sources: 4 + 32 = 36, 4 + 16 = 20, 4 + 32 + 16 = 52,
// and 52 + 512 = 564.
TEST(EfiRandomSeed, SourcesInOrder) {
    const bytes variable = pattern(16, 0x21);
    const bytes earlier512 = pattern(512, 0x42);
    const struct {
        const char* name;
        bool rng;
        std::optional<bytes> variable;
        std::optional<uint32_t> earlier;
        // A function and not a value, because the protocol's bytes are known only after the stub
        // has asked for them.
        std::function<bytes(const seed_world&)> expected;
        size_t block;
    } cases[] = {
        {"protocol", true, std::nullopt, std::nullopt, [](const seed_world& w) { return w.rng->delivered()[0]; },
         36},
        {"variable", false, variable, std::nullopt, [&](const seed_world&) { return variable; }, 20},
        {"protocol, then variable", true, variable, std::nullopt,
         [&](const seed_world& w) { return cat({w.rng->delivered()[0], variable}); }, 52},
        {"earlier table of 512 bytes merged last", true, variable, 512,
         [&](const seed_world& w) { return cat({w.rng->delivered()[0], variable, earlier512}); }, 564},
    };
    for (const auto& c : cases) {
        seed_world w;
        if (c.rng) w.with_rng();
        if (c.variable) w.with_variable(*c.variable);
        if (c.earlier) w.with_earlier(*c.earlier, earlier512);
        EXPECT_EQ(quarn::install_random_seed_table(), EFI_SUCCESS) << c.name;
        EXPECT_EQ(w.seed(), c.expected(w)) << c.name;
        const auto* block = w.installed_block();
        ASSERT_NE(block, nullptr) << c.name;
        EXPECT_EQ(block->type, EfiACPIReclaimMemory) << c.name;
        EXPECT_EQ(block->size, c.block) << c.name;
        EXPECT_EQ(w.fw.live_pool().size(), 1u) << c.name;  // the earlier table is gone
        EXPECT_FALSE(w.variables.exists(u"RandomSeed", seed_guid)) << c.name;
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
        // When raw output is granted, one request of 32 bytes is enough; a second call would mean
        // an unneeded fallback.
        if (c.rng) {
            ASSERT_EQ(w.rng->calls().size(), 1u) << c.name;
            ASSERT_TRUE(w.rng->calls()[0].algorithm.has_value()) << c.name;
            EXPECT_TRUE(efi_guid_equal(*w.rng->calls()[0].algorithm, EFI_RNG_ALGORITHM_RAW)) << c.name;
            EXPECT_EQ(w.rng->calls()[0].length, 32u) << c.name;
        }
    }
}

// The refusal leads to a second request that names no algorithm. The refused call delivers
// nothing, so the bytes of the second call are the first entry in delivered().
TEST(EfiRandomSeed, RawAlgorithmRefusedAsksForTheDefault) {
    seed_world w;
    w.with_rng();
    w.rng->refuse_raw(EFI_UNSUPPORTED);
    EXPECT_EQ(quarn::install_random_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(w.rng->calls().size(), 2u);
    EXPECT_FALSE(w.rng->calls()[1].algorithm.has_value());
    EXPECT_EQ(w.seed(), w.rng->delivered()[0]);
}

// One of two sources fails and the call still succeeds with the other. Failing the second
// GetVariable call leaves the first one to report the variable's size, which is why the block has
// room for its bytes even when they are never read.
TEST(EfiRandomSeed, PartialSources) {
    const bytes variable = pattern(24, 0x61);
    const struct {
        const char* name;
        std::function<void(seed_world&)> arrange;
        std::function<bytes(const seed_world&)> expected;
        size_t rng_calls;
        bool variable_kept;
    } cases[] = {
        // Counted at 32 bytes once located: the variable's bytes start at 4.
        {"protocol fails, variable used",
         [](seed_world& w) { w.rng->fail(1, EFI_DEVICE_ERROR); },
         [&](const seed_world&) { return variable; }, 1, false},
        {"variable read but not deleted",
         [](seed_world& w) { w.fw.fail_call(service::SetVariable, 1, EFI_WRITE_PROTECTED); },
         [](const seed_world& w) { return w.rng->delivered()[0]; }, 1, true},
        {"variable not read",
         [](seed_world& w) { w.fw.fail_call(service::GetVariable, 2, EFI_DEVICE_ERROR); },
         [](const seed_world& w) { return w.rng->delivered()[0]; }, 1, true},
    };
    for (const auto& c : cases) {
        seed_world w;
        w.with_rng();
        w.with_variable(variable);
        // Runs after the world is set up, so the injected failures hit the stub's calls.
        c.arrange(w);
        EXPECT_EQ(quarn::install_random_seed_table(), EFI_SUCCESS) << c.name;
        EXPECT_EQ(w.seed(), c.expected(w)) << c.name;
        // 4 + 32 + 24 = 60 in each case: room is set aside for both sources before it is known
        // which will count.
        EXPECT_EQ(w.installed_block()->size, 4u + 32 + variable.size()) << c.name;
        EXPECT_EQ(w.rng->calls().size(), c.rng_calls) << c.name;
        // A variable that stays in the store must not have been used, or the same seed could serve
        // again on the next boot.
        EXPECT_EQ(w.variables.exists(u"RandomSeed", seed_guid), c.variable_kept) << c.name;
        // The bytes reserved for a variable that does not count are zero.
        if (c.variable_kept) {
            // Offset 36 is the size field plus the protocol's 32 bytes, where the variable's bytes
            // would have gone.
            const auto* r = static_cast<const uint8_t*>(w.installed_block()->address);
            EXPECT_EQ(bytes(r + 36, r + 36 + variable.size()), bytes(variable.size(), 0)) << c.name;
        }
        EXPECT_EQ(w.fw.console_text(), "") << c.name;
    }
}

TEST(EfiRandomSeed, EarlierTablesLeftAlone) {
    // The sizes just outside the accepted range: 0 is empty, and 513 is one more than the 512
    // bytes merged in SourcesInOrder.
    for (uint32_t size : {0u, 513u}) {
        seed_world w;
        w.with_rng();
        // For a claimed size of 0 the table still holds 8 bytes, so there is something to compare
        // afterwards.
        bytes old = w.with_earlier(size, pattern(size == 0 ? 8 : 513, 0x13));
        EXPECT_EQ(quarn::install_random_seed_table(), EFI_SUCCESS) << size;
        EXPECT_EQ(w.seed(), w.rng->delivered()[0]) << size;
        // 4 + 32: no room is reserved for a table that is not merged.
        EXPECT_EQ(w.installed_block()->size, 36u) << size;
        // Neither merged nor freed: still whole where it was.
        const auto* block = w.fw.find_pool_block(w.earlier);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->live) << size;
        EXPECT_EQ(bytes(static_cast<uint8_t*>(w.earlier) + 4, static_cast<uint8_t*>(w.earlier) + 4 + old.size()), old);
    }
}

// Failures that end the step with an error. The console tells them apart: with neither source
// nothing is printed, and the other failures print a warning, to which the retaining line is added
// if an earlier table exists.
TEST(EfiRandomSeed, StepsThatInstallNothing) {
    const bytes variable = pattern(16, 0x71);
    const struct {
        const char* name;
        bool rng;
        bool variable;
        bool earlier;
        std::function<void(seed_world&)> arrange;
        EFI_STATUS status;
        std::string console;
        unsigned pool_blocks;  // allocated by the step
    } cases[] = {
        {"no protocol, no variable", false, false, true, [](seed_world&) {}, EFI_NOT_FOUND, "", 0},
        {"no pool", true, false, false,
         [](seed_world& w) { w.fw.fail_every_call(service::AllocatePool, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES, no_memory, 0},
        {"no pool, earlier table kept", true, false, true,
         [](seed_world& w) { w.fw.fail_every_call(service::AllocatePool, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES, no_memory + retaining, 0},
        {"protocol fails, no second call", true, false, false, [](seed_world& w) { w.rng->fail(1, EFI_DEVICE_ERROR); },
         EFI_DEVICE_ERROR, no_seed, 1},
        {"default algorithm fails too", true, false, true,
         [](seed_world& w) {
             // Raw is refused on the first call and the default fails on the second. The status
             // expected back is the second one, EFI_NOT_READY.
             w.rng->refuse_raw(EFI_UNSUPPORTED);
             w.rng->fail(2, EFI_NOT_READY);
         },
         EFI_NOT_READY, no_seed + retaining, 1},
        {"variable not deleted", false, true, false,
         [](seed_world& w) { w.fw.fail_call(service::SetVariable, 1, EFI_WRITE_PROTECTED); }, EFI_WRITE_PROTECTED,
         no_seed, 1},
        {"table refused", true, true, true,
         [](seed_world& w) { w.fw.fail_call(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES); },
         EFI_OUT_OF_RESOURCES, no_seed + retaining, 1},
    };
    for (const auto& c : cases) {
        seed_world w;
        if (c.rng) w.with_rng();
        if (c.variable) w.with_variable(variable);
        bytes old;
        if (c.earlier) old = w.with_earlier(64, pattern(64, 0x33));
        // Taken after the earlier table is allocated, so that the history from this index on holds
        // only blocks the stub took. Failed allocations add none, hence the 0 in the cases without
        // pool.
        size_t before = w.fw.pool_history().size();
        c.arrange(w);
        EXPECT_EQ(quarn::install_random_seed_table(), c.status) << c.name;
        EXPECT_EQ(w.fw.console_text(), c.console) << c.name;
        EXPECT_EQ(w.fw.pool_history().size() - before, c.pool_blocks) << c.name;
        // What the step took is zeroed and freed; the earlier table stays
        // installed as it was.
        for (size_t i = before; i < w.fw.pool_history().size(); ++i) {
            EXPECT_FALSE(w.fw.pool_history()[i].live) << c.name;
            EXPECT_TRUE(w.fw.pool_history()[i].zeroed_at_free) << c.name;
        }
        // Without an earlier table nullopt is expected, so a half-built table left installed would
        // fail here.
        EXPECT_EQ(w.seed(), c.earlier ? std::optional<bytes>(old) : std::nullopt) << c.name;
    }
}

}  // namespace
