// What the tests of the entry, the memory services, the kernel region, the
// CPU state and the Secure Boot state start from: a fake firmware with a
// memory map, the processor as EDK2 leaves it on `-M virt`, a 16 MiB
// kernel, and a global offset table holding link addresses.
#pragma once

#include <string>
#include <vector>

#include "efi/guid.h"
#include "efi_stub/cpu_state.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_memory.h"
#include "tests/fake_firmware/fake_platform.h"

namespace quarn::test {

using fake::memory_region;

// 256 MiB of RAM at 0x40000000 as EDK2 maps it: the firmware's code and
// data, a runtime region, and conventional memory around the loaded image.
inline std::vector<memory_region> virt_memory_map() {
    return {
        {EfiConventionalMemory, 0x40000000, 0x4000},
        {EfiLoaderCode, 0x44000000, 0x400},
        {EfiConventionalMemory, 0x44400000, 0x8c00},
        {EfiBootServicesData, 0x4d000000, 0x1000},
        {EfiRuntimeServicesData, 0x4e000000, 0x100, fake::EFI_MEMORY_WB | fake::EFI_MEMORY_RUNTIME},
        {EfiConventionalMemory, 0x4e100000, 0x1f00},
    };
}

// The GUIDs of the tables the kernel receives, written out again here so
// that a slip in the stub's copies shows.
constexpr EFI_GUID cpu_state_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
constexpr EFI_GUID memreserve_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr EFI_GUID boot_memory_map_guid = {
    0x800f683f, 0xd08b, 0x423a, {0xa2, 0x93, 0x96, 0x5c, 0x3c, 0x6f, 0xe2, 0xb4}};

struct stub_environment {
    fake::fake_firmware fw;
    fake::fake_memory_map memory{fw, virt_memory_map()};

    stub_environment() {
        fake::reset_cpu_registers();
        fake::reset_offset_table(0x00a00000);
        fake::set_payload_size(16u << 20);
        cpu_entry_state = nullptr;
    }
    ~stub_environment() { cpu_entry_state = nullptr; }

    bool has_table(const EFI_GUID& guid) const;
    void* table(const EFI_GUID& guid) const;
};

inline void* stub_environment::table(const EFI_GUID& guid) const {
    auto* st = const_cast<fake::fake_firmware&>(fw).system_table();
    for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
        if (efi_guid_equal(st->ConfigurationTable[i].VendorGuid, guid)) {
            return st->ConfigurationTable[i].VendorTable;
        }
    }
    return nullptr;
}

inline bool stub_environment::has_table(const EFI_GUID& guid) const { return table(guid) != nullptr; }

}  // namespace quarn::test
