// Whether the firmware enforces Secure Boot, from the variables "SecureBoot"
// and "SetupMode" and the first-stage loader's "MokSBStateRT". Each is read
// as one byte.
#include "efi_stub/console.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/globals.h"

namespace quarn {
namespace {

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID mok_variable_vendor_guid = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;

constexpr CHAR16 secure_boot_name[] = u"SecureBoot";
constexpr CHAR16 setup_mode_name[] = u"SetupMode";
constexpr CHAR16 mok_sb_state_name[] = u"MokSBStateRT";

// A variable longer than one byte fails with EFI_BUFFER_TOO_SMALL; one of
// no bytes leaves value as it was.
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                              uint8_t* value) {
    UINTN size = 1;
    return uefi_system_table->RuntimeServices->GetVariable(name, &vendor, attributes, &size, value);
}

}  // namespace

secure_boot_mode query_secure_boot_mode() {
    // Preset to enabled, so that a "SecureBoot" of no bytes is not taken
    // for a disabled one.
    uint8_t secure_boot = 1;
    EFI_STATUS status = read_variable_byte(secure_boot_name, EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) return secure_boot_disabled;
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Could not determine UEFI Secure Boot status.\n"));
        return secure_boot_undetermined;
    }

    uint8_t setup_mode = 0;
    read_variable_byte(setup_mode_name, EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);
    if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

    // A first-stage loader reports Secure Boot switched off for this boot in
    // a volatile variable; a non-volatile one does not count.
    uint8_t mok_state = 0;
    UINT32 attributes = 0;
    status = read_variable_byte(mok_sb_state_name, mok_variable_vendor_guid, &attributes, &mok_state);
    if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
        return secure_boot_disabled;
    }

    console_printf(info_line("UEFI Secure Boot is enabled.\n"));
    return secure_boot_enabled;
}

}  // namespace quarn
