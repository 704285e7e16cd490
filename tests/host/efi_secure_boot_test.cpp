// Secure Boot state from the three variables: the answer, the line printed,
// and which variables were read.
#include <gtest/gtest.h>

#include <optional>

#include "efi_stub/efi_entry.h"
#include "efi_stub/globals.h"
#include "tests/fake_firmware/fake_variables.h"
#include "tests/host/efi_entry_fixture.h"

namespace {

using quarn::fake::EFI_VARIABLE_BOOTSERVICE_ACCESS;
using quarn::fake::EFI_VARIABLE_NON_VOLATILE;
using quarn::fake::EFI_VARIABLE_RUNTIME_ACCESS;
using quarn::fake::fake_variables;
using quarn::fake::service;
using quarn::test::stub_environment;

// The namespace UEFI defines for SecureBoot and SetupMode. A variable is found by name and GUID
// together, so a wrong GUID in the stub would make it look missing.
constexpr EFI_GUID global_variable = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
// MokSBStateRT is set under a GUID of its own, apart from the two variables above.
constexpr EFI_GUID mok_vendor = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// The attributes under which MokSBStateRT is believed. With the non-volatile bit added, as in
// stored, the same value 1 no longer turns Secure Boot off.
constexpr UINT32 volatile_access = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 stored = volatile_access | EFI_VARIABLE_NON_VOLATILE;

constexpr const char* enabled_line = "EFI stub: UEFI Secure Boot is enabled.\r\n";
constexpr const char* error_line = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

// One variable's content. variable{{0}} is a single zero byte, variable{{}} is a variable that
// exists with no bytes, and attributes left out mean stored.
struct variable {
    std::vector<uint8_t> data;
    UINT32 attributes = stored;
};

// The checks run in order: SecureBoot, SetupMode, then MokSBStateRT, which is read only if the
// first two say enabled. A missing SecureBoot means disabled, but one too long to read means
// undetermined. For the other two variables a failed read never gives an error: SetupMode then
// counts as 0 and MokSBStateRT as not set.
TEST(EfiSecureBoot, AnswerFromTheVariables) {
    const struct {
        const char* name;
        std::optional<variable> secure_boot;
        std::optional<variable> setup_mode;
        std::optional<variable> mok_state;
        quarn::secure_boot_mode expected;
        const char* line;
        bool mok_read;
    } cases[] = {
        {"no SecureBoot", {}, {}, {}, quarn::secure_boot_disabled, "", false},
        {"SecureBoot 0", variable{{0}}, variable{{0}}, variable{{1}, volatile_access},
         quarn::secure_boot_disabled, "", false},
        {"setup mode", variable{{1}}, variable{{1}}, {}, quarn::secure_boot_disabled, "", false},
        {"enabled, no MokSBStateRT", variable{{1}}, variable{{0}}, {}, quarn::secure_boot_enabled,
         enabled_line, true},
        {"SecureBoot 2 counts as 1", variable{{2}}, variable{{0}}, {}, quarn::secure_boot_enabled,
         enabled_line, true},
        {"MokSBStateRT 1, volatile", variable{{1}}, variable{{0}}, variable{{1}, volatile_access},
         quarn::secure_boot_disabled, "", true},
        {"MokSBStateRT 1, non-volatile", variable{{1}}, variable{{0}}, variable{{1}, stored},
         quarn::secure_boot_enabled, enabled_line, true},
        {"MokSBStateRT 0", variable{{1}}, variable{{0}}, variable{{0}, volatile_access},
         quarn::secure_boot_enabled, enabled_line, true},
        {"MokSBStateRT two bytes", variable{{1}}, variable{{0}}, variable{{1, 0}, volatile_access},
         quarn::secure_boot_enabled, enabled_line, true},
        {"SetupMode missing counts as 0", variable{{1}}, {}, variable{{1}, volatile_access},
         quarn::secure_boot_disabled, "", true},
        {"SetupMode two bytes counts as 0", variable{{1}}, variable{{1, 1}}, {},
         quarn::secure_boot_enabled, enabled_line, true},
        {"SecureBoot two bytes", variable{{0, 0}}, variable{{1}}, {}, quarn::secure_boot_undetermined,
         error_line, false},
        {"SecureBoot of no bytes is not taken for 0", variable{{}}, variable{{0}}, {},
         quarn::secure_boot_enabled, enabled_line, true},
    };
    for (const auto& c : cases) {
        stub_environment env;
        fake_variables vars(env.fw);
        if (c.secure_boot) vars.set(u"SecureBoot", global_variable, c.secure_boot->attributes, c.secure_boot->data);
        if (c.setup_mode) vars.set(u"SetupMode", global_variable, c.setup_mode->attributes, c.setup_mode->data);
        if (c.mok_state) vars.set(u"MokSBStateRT", mok_vendor, c.mok_state->attributes, c.mok_state->data);
        EXPECT_EQ(quarn::query_secure_boot_mode(), c.expected) << c.name;
        EXPECT_EQ(env.fw.console_text(), c.line) << c.name;
        // SetupMode is read even when SecureBoot is 0. It is skipped only if SecureBoot is missing
        // or could not be read.
        EXPECT_EQ(vars.was_read(u"SetupMode"), c.secure_boot && c.expected != quarn::secure_boot_undetermined)
            << c.name;
        EXPECT_EQ(vars.was_read(u"MokSBStateRT"), c.mok_read) << c.name;
        for (const auto& r : vars.reads()) {
            // A buffer of one byte is what makes a two-byte variable fail to read instead of being
            // cut to its first byte.
            EXPECT_EQ(r.buffer_size, 1u) << c.name;
            // Attributes matter for MokSBStateRT alone, so they are requested for no other
            // variable.
            EXPECT_EQ(r.wanted_attributes, r.name == u"MokSBStateRT") << c.name;
        }
    }
}

// The error line has to appear at both log levels, whereas the enabled line disappears at level 4.
TEST(EfiSecureBoot, UnreadableSecureBootAndQuiet) {
    for (int32_t level : {7, 4}) {
        stub_environment env;
        fake_variables vars(env.fw);
        quarn::console_log_level = level;
        // A device error on the first read, the one of SecureBoot. Unlike a missing variable it
        // leaves the state undetermined, not disabled.
        env.fw.fail_call(service::GetVariable, 1, EFI_DEVICE_ERROR);
        EXPECT_EQ(quarn::query_secure_boot_mode(), quarn::secure_boot_undetermined);
        EXPECT_EQ(env.fw.console_text(), error_line);
    }
    // Under "quiet" the enabled line is not shown.
    stub_environment env;
    fake_variables vars(env.fw);
    quarn::console_log_level = 4;
    // SecureBoot alone is enough for enabled, as the missing SetupMode counts as 0 and no
    // MokSBStateRT overrides it.
    vars.set(u"SecureBoot", global_variable, stored, {1});
    EXPECT_EQ(quarn::query_secure_boot_mode(), quarn::secure_boot_enabled);
    EXPECT_EQ(env.fw.console_text(), "");
}

}  // namespace
