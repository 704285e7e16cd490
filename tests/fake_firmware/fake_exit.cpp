/*
 * Takes over ExitBootServices and SetVirtualAddressMap in the fake firmware's tables for as long
 * as a fake_boot_exit lives. The table entries are free functions that reach the one live object
 * through live_exit, and the destructor puts the saved entries back. A successful exit stores the
 * call count of each listed boot service and the number of console writes. The queries for use
 * after the exit compare the present counts with those.
 */
#include "tests/fake_firmware/fake_exit.h"

#include "efi_stub/efi_entry.h"
#include "tests/fake_firmware/fake_memory.h"
#include "tests/fake_firmware/fake_platform.h"

namespace quarn::fake {
namespace {

// Set by the constructor and cleared by the destructor; the firmware's function pointers carry no
// object, so their targets find it here.
fake_boot_exit* live_exit = nullptr;

// The boot services whose use after the exit the fake reports.
constexpr service boot_service_list[] = {
    service::AllocatePages, service::FreePages,      service::GetMemoryMap,
    service::AllocatePool,  service::FreePool,       service::HandleProtocol,
    service::LocateHandle,  service::LocateDevicePath, service::InstallConfigurationTable,
    service::ExitBootServices, service::LocateProtocol, service::Stall,
};

EFI_STATUS exit_boot_services_entry(EFI_HANDLE image_handle, UINTN map_key) {
    return fake_boot_exit::current().exit_boot_services(image_handle, map_key);
}

EFI_STATUS set_virtual_address_map_entry(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                         EFI_MEMORY_DESCRIPTOR* map) {
    return fake_boot_exit::current().set_virtual_address_map(map_size, descriptor_size, version, map);
}

}  // namespace

fake_boot_exit::fake_boot_exit(fake_firmware& firmware)
    : firmware_(firmware),
      saved_exit_(firmware.boot_services()->ExitBootServices),
      saved_virtual_map_(firmware.runtime_services()->SetVirtualAddressMap) {
    if (live_exit != nullptr) misuse() << "fake boot exit: only one may exist at a time";
    live_exit = this;
    firmware.boot_services()->ExitBootServices = exit_boot_services_entry;
    firmware.runtime_services()->SetVirtualAddressMap = set_virtual_address_map_entry;
}

fake_boot_exit::~fake_boot_exit() {
    firmware_.boot_services()->ExitBootServices = saved_exit_;
    firmware_.runtime_services()->SetVirtualAddressMap = saved_virtual_map_;
    live_exit = nullptr;
}

fake_boot_exit& fake_boot_exit::current() {
    if (live_exit == nullptr) {
        misuse() << "fake boot exit: called with none alive";
        // A reference has to be returned and there is no object to refer to, so the process ends.
        std::abort();
    }
    return *live_exit;
}

EFI_STATUS fake_boot_exit::exit_boot_services(EFI_HANDLE image_handle, UINTN map_key) {
    if (exited_) misuse() << "fake boot exit: ExitBootServices after boot services ended";
    // Recorded before any check, so refused attempts and their keys are kept too.
    exit_keys_.push_back(map_key);
    // Comes before the key is compared, so the caller's key is held against the map after the
    // change. With changes_left_ at 2, the first two calls report a change and the third does not.
    if (changes_left_ > 0) {
        --changes_left_;
        fake_memory_map::current().changed();
    }
    // An injected status wins over the argument checks and leaves exited_ false, so the caller can
    // try again.
    if (auto injected = firmware_.enter(service::ExitBootServices)) return *injected;
    if (image_handle != firmware_.image_handle()) return EFI_INVALID_PARAMETER;
    if (map_key != fake_memory_map::current().map_key()) return EFI_INVALID_PARAMETER;
    exited_ = true;
    calls_at_exit_.clear();
    // Stored in the order of boot_service_list, because boot_services_used_after_exit pairs the
    // two by index. Taken at the end of the call, so the exit itself does not count as later use.
    for (service s : boot_service_list) calls_at_exit_.push_back(firmware_.calls(s));
    console_writes_at_exit_ = firmware_.console_writes().size();
    return EFI_SUCCESS;
}

EFI_STATUS fake_boot_exit::set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                                   EFI_MEMORY_DESCRIPTOR* map) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(map);
    // Copies the map's bytes, so a test can look at them after the caller's buffer is gone; a null
    // map is kept as an empty vector. Calls that then get an injected status are recorded as well.
    virtual_map_calls_.push_back({map_size, descriptor_size, version,
                                  map == nullptr ? std::vector<uint8_t>{}
                                                 : std::vector<uint8_t>(bytes, bytes + map_size)});
    if (!exited_) misuse() << "fake boot exit: SetVirtualAddressMap before ExitBootServices";
    if (auto injected = firmware_.enter(service::SetVirtualAddressMap)) return *injected;
    return EFI_SUCCESS;
}

std::vector<service> fake_boot_exit::boot_services_used_after_exit() const {
    std::vector<service> used;
    if (!exited_) return used;
    for (size_t i = 0; i < std::size(boot_service_list); ++i) {
        // A service is listed once, however many calls it had since the exit.
        if (firmware_.calls(boot_service_list[i]) != calls_at_exit_[i]) used.push_back(boot_service_list[i]);
    }
    return used;
}

size_t fake_boot_exit::console_writes_after_exit() const {
    // Before the exit there is no stored count to subtract, so the answer is 0.
    return exited_ ? firmware_.console_writes().size() - console_writes_at_exit_ : 0;
}

}  // namespace quarn::fake

// The decompressor's entry, which on the host hands the arguments back to
// the test instead of unpacking a kernel.
extern "C" void enter_from_efi_stub(uint32_t image_addr, uint32_t dtb_addr, uint32_t dtb_size) {
    // Throwing unwinds the caller's frames up to the test's handler, and the offset table is
    // examined at the moment of the hand-over, before that unwinding.
    throw quarn::fake::handed_over{image_addr, dtb_addr, dtb_size,
                                   quarn::fake::offset_table_holds_link_addresses()};
}
