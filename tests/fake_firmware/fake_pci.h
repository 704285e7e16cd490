// Fake PCI devices for host tests: each on a handle of its own with the PCI
// I/O protocol, a location (GetLocation) and 256 bytes of configuration
// space (Pci.Read and Pci.Write at any width and count), holding its class
// word at 0x0a and its command register at 0x04. Each device's location,
// reads and writes can be made to fail. The bus takes over the fake
// firmware's DisconnectController slot while it exists, and records the
// disconnects and the configuration writes in one sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "efi/pci_io.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace quarn::fake {

inline constexpr uint16_t pci_class_vga = 0x0300;
inline constexpr uint16_t pci_class_display_other = 0x0380;
inline constexpr uint16_t pci_class_bridge = 0x0604;
inline constexpr uint16_t pci_class_network = 0x0200;
inline constexpr uint16_t pci_bus_master = 0x0004;

struct fake_pci_device {
    EFI_PCI_IO_PROTOCOL protocol;  // first: the stub's pointer is the device's
    EFI_HANDLE handle;
    UINTN segment, bus, device, function;
    uint8_t config[256];
    bool fail_location;
    bool fail_reads;
    bool fail_writes;

    uint16_t config_word(uint32_t offset) const { return uint16_t(config[offset] | config[offset + 1] << 8); }
    uint16_t command() const { return config_word(0x04); }
};

struct pci_event {
    enum kind_t { disconnect, config_write } kind;
    EFI_HANDLE handle;
    uint32_t offset;  // config_write: offset, width in bytes and the value
    uint32_t width;
    uint64_t value;
    bool operator==(const pci_event&) const = default;
};

class fake_pci_bus {
public:
    explicit fake_pci_bus(fake_firmware& firmware);
    ~fake_pci_bus();
    fake_pci_bus(const fake_pci_bus&) = delete;
    fake_pci_bus& operator=(const fake_pci_bus&) = delete;

    static fake_pci_bus& current();

    // A device at bus:device.function, in the order LocateHandle lists them.
    fake_pci_device& add(UINTN bus, UINTN device, uint16_t class_word, uint16_t command, UINTN segment = 0);
    // A handle whose PCI I/O protocol comes back without an interface.
    EFI_HANDLE add_without_interface();

    const std::vector<pci_event>& events() const { return events_; }
    std::vector<EFI_HANDLE> disconnected() const;

    EFI_STATUS disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child);

private:
    static fake_pci_device& device_of(EFI_PCI_IO_PROTOCOL* self);
    static EFI_STATUS get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                   UINTN* function);
    static EFI_STATUS config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                  UINTN count, void* buffer);
    static EFI_STATUS config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                   UINTN count, void* buffer);

    fake_firmware& firmware_;
    decltype(EFI_BOOT_SERVICES::DisconnectController) saved_;
    std::vector<fake_pci_device*> devices_;
    std::vector<pci_event> events_;
};

}  // namespace quarn::fake
