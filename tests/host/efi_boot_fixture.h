// What the tests of the device-tree step, the exit of boot services and the
// hand-over start from: the entry's environment (fake firmware, memory map,
// processor as EDK2 leaves it), the end of boot services, firmware
// variables without "SecureBoot" (so Secure Boot counts as disabled), a
// volume the image was loaded from, and an offset table holding running
// addresses, as the entry leaves it before the boot sequence.
#pragma once

#include <libfdt.h>

#include <string>
#include <variant>
#include <vector>

#include "efi/device_tree.h"
#include "efi_stub/cpu_state.h"
#include "efi_stub/efi_entry.h"
#include "efi_stub/global_offset_table.h"
#include "efi_stub/load_files.h"
#include "efi_stub/memory.h"
#include "tests/fake_firmware/fake_exit.h"
#include "tests/fake_firmware/fake_files.h"
#include "tests/fake_firmware/fake_variables.h"
#include "tests/host/efi_entry_fixture.h"

namespace quarn::test {

inline constexpr uint32_t test_image_addr = 0x44608000;

struct boot_world : stub_environment {
    fake::fake_boot_exit exit{fw};
    fake::fake_variables variables{fw};
    fake::fake_file_system image_volume{fw};
    cpu_entry_state_record* cpu_record = fw.low_new<cpu_entry_state_record>();

    boot_world() {
        fw.loaded_image()->DeviceHandle = image_volume.handle();
        device_path_from_text_cache = nullptr;
        cpu_entry_state = cpu_record;
        got_hold_running_addresses();
    }
    ~boot_world() { device_path_from_text_cache = nullptr; }

    // build_dtb_and_boot: its status, or what it handed over.
    std::variant<EFI_STATUS, fake::handed_over> boot(const std::string& command_line,
                                                     const std::u16string& load_options = u"") {
        fw.set_load_options(load_options);
        try {
            return build_dtb_and_boot(fw.image_handle(), fw.loaded_image(), test_image_addr,
                                      command_line.c_str());
        } catch (const fake::handed_over& h) {
            return h;
        }
    }

    boot_memory_map* final_map() const { return static_cast<boot_memory_map*>(table(boot_memory_map_table_guid)); }

    // A copy of a tree in low memory, published as the firmware's tree.
    void* publish_firmware_dtb(const std::vector<uint8_t>& tree) {
        void* copy = fw.low_copy(tree.data(), tree.size());
        fw.install_configuration_table(&EFI_DTB_TABLE_GUID, copy);
        return copy;
    }
};

// A tree made with libfdt's sequential writer: optional reservations, a
// root with a "model", and /chosen with the given properties when any.
struct tree_spec {
    std::vector<std::pair<uint64_t, uint64_t>> reservations;
    std::vector<std::pair<std::string, std::string>> chosen;  // string properties
    size_t padding = 0;                                       // bytes of a filler property
};

inline std::vector<uint8_t> make_tree(const tree_spec& spec) {
    std::vector<uint8_t> buffer(spec.padding + 4096);
    void* fdt = buffer.data();
    fdt_create(fdt, static_cast<int>(buffer.size()));
    for (auto [address, size] : spec.reservations) fdt_add_reservemap_entry(fdt, address, size);
    fdt_finish_reservemap(fdt);
    fdt_begin_node(fdt, "");
    fdt_property_string(fdt, "model", "quarn-test");
    if (spec.padding != 0) {
        std::vector<uint8_t> filler(spec.padding, 0x5c);
        fdt_property(fdt, "filler", filler.data(), static_cast<int>(filler.size()));
    }
    if (!spec.chosen.empty()) {
        fdt_begin_node(fdt, "chosen");
        for (const auto& [name, value] : spec.chosen) fdt_property_string(fdt, name.c_str(), value.c_str());
        fdt_end_node(fdt);
    }
    fdt_end_node(fdt);
    fdt_finish(fdt);
    buffer.resize(fdt_totalsize(fdt));
    return buffer;
}

inline const void* at(uint32_t address) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(address)); }

// A property's bytes, or nothing when it is missing.
inline std::optional<std::vector<uint8_t>> property(const void* fdt, const char* path, const char* name) {
    int node = fdt_path_offset(fdt, path);
    if (node < 0) return std::nullopt;
    int length = 0;
    const auto* value = static_cast<const uint8_t*>(fdt_getprop(fdt, node, name, &length));
    if (value == nullptr) return std::nullopt;
    return std::vector<uint8_t>(value, value + length);
}

inline std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
inline std::vector<uint8_t> be64(uint64_t v) {
    auto high = be32(uint32_t(v >> 32)), low = be32(uint32_t(v));
    high.insert(high.end(), low.begin(), low.end());
    return high;
}

// A levelled line as the console receives it.
inline std::string console_line(const std::string& text) {
    return "EFI stub: " + text.substr(0, text.size() - 1) + "\r\n";
}
inline std::string console_lines(std::initializer_list<const char*> texts) {
    std::string all;
    for (const char* t : texts) all += console_line(t);
    return all;
}

}  // namespace quarn::test
