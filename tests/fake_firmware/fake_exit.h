// The end of boot services for host tests: ExitBootServices, which checks
// the map key against the fake memory map (tests/fake_firmware/fake_memory.h),
// and SetVirtualAddressMap, which records what it was given. Also the double
// of the decompressor's enter_from_efi_stub, which throws `handed_over` back
// to the test with its three arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "efi/system_table.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

// Thrown by the host's enter_from_efi_stub.
struct handed_over {
    uint32_t image_addr;
    uint32_t dtb_addr;
    uint32_t dtb_size;
    bool offset_table_held_link_addresses;
};

struct virtual_map_call {
    UINTN map_size;
    UINTN descriptor_size;
    UINT32 descriptor_version;
    std::vector<uint8_t> descriptors;  // map_size bytes as given
};

// Takes over the ExitBootServices and SetVirtualAddressMap slots while it
// exists; needs a live fake_memory_map for the key. Injected failures of the
// fake firmware still apply to both.
class fake_boot_exit {
public:
    explicit fake_boot_exit(fake_firmware& firmware);
    ~fake_boot_exit();
    fake_boot_exit(const fake_boot_exit&) = delete;
    fake_boot_exit& operator=(const fake_boot_exit&) = delete;

    static fake_boot_exit& current();

    // Before each of the next n ExitBootServices calls the map changes (as
    // when a firmware event allocates), so the key given no longer matches.
    void change_map_before_exits(unsigned n) { changes_left_ = n; }

    bool exited() const { return exited_; }
    // The map key of every ExitBootServices call, in order.
    const std::vector<UINTN>& exit_keys() const { return exit_keys_; }
    const std::vector<virtual_map_call>& virtual_map_calls() const { return virtual_map_calls_; }

    // Boot services and console writes used since the successful exit.
    std::vector<service> boot_services_used_after_exit() const;
    size_t console_writes_after_exit() const;

    EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, UINTN map_key);
    EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                       EFI_MEMORY_DESCRIPTOR* map);

private:
    fake_firmware& firmware_;
    decltype(EFI_BOOT_SERVICES::ExitBootServices) saved_exit_;
    decltype(EFI_RUNTIME_SERVICES::SetVirtualAddressMap) saved_virtual_map_;
    unsigned changes_left_ = 0;
    bool exited_ = false;
    std::vector<UINTN> exit_keys_;
    std::vector<virtual_map_call> virtual_map_calls_;
    std::vector<unsigned> calls_at_exit_;
    size_t console_writes_at_exit_ = 0;
};

}  // namespace quarn::fake
