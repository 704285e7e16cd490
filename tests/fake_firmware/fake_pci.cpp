/*
 * Each added device gets a protocol instance whose function pointers lead to the static handlers
 * here, and a handle that carries it. A handler finds its device by comparing protocol addresses,
 * gives the fake firmware a chance to inject a failure, checks the arguments, and then honours the
 * device's own failure flags. Only calls that pass all of this touch the configuration bytes.
 * Writes and disconnects append to one event list, so a test can check their relative order.
 */
#include "tests/fake_firmware/fake_pci.h"

#include <cstdlib>
#include <cstring>

#include "tests/fake_firmware/trampoline.h"

namespace quarn::fake {
namespace {

fake_pci_bus* live_bus = nullptr;

}  // namespace

fake_pci_bus::fake_pci_bus(fake_firmware& firmware)
    : firmware_(firmware), saved_(firmware.boot_services()->DisconnectController) {
    if (live_bus != nullptr) misuse() << "fake PCI bus: only one may exist at a time";
    live_bus = this;
    model_slot<service::DisconnectController, &fake_pci_bus::disconnect_controller>(
        firmware.boot_services()->DisconnectController);
}

// Must run while the firmware is still alive, since it writes the earlier DisconnectController
// back into its table.
fake_pci_bus::~fake_pci_bus() {
    firmware_.boot_services()->DisconnectController = saved_;
    live_bus = nullptr;
}

fake_pci_bus& fake_pci_bus::current() {
    if (live_bus == nullptr) {
        misuse() << "fake PCI bus: called with none alive";
        std::abort();
    }
    return *live_bus;
}

fake_pci_device& fake_pci_bus::add(UINTN bus, UINTN device, uint16_t class_word, uint16_t command,
                                   UINTN segment) {
    auto* d = firmware_.low_new<fake_pci_device>();
    d->protocol.Pci.Read = config_read;
    d->protocol.Pci.Write = config_write;
    d->protocol.GetLocation = get_location;
    d->handle = firmware_.create_handle();
    d->segment = segment;
    d->bus = bus;
    d->device = device;
    std::memset(d->config, 0xff, 4);  // no vendor or device identifier checks here
    // Both words are stored low byte first, as config_word reads them: class 0x0300 puts 0x00 at
    // 0x0a and 0x03 at 0x0b.
    d->config[0x04] = uint8_t(command);
    d->config[0x05] = uint8_t(command >> 8);
    d->config[0x0a] = uint8_t(class_word);
    d->config[0x0b] = uint8_t(class_word >> 8);
    devices_.push_back(d);
    firmware_.install_protocol(d->handle, EFI_PCI_IO_PROTOCOL_GUID, &d->protocol);
    return *d;
}

// The handle gets no entry in devices_, so it has no configuration space or location behind it.
EFI_HANDLE fake_pci_bus::add_without_interface() {
    EFI_HANDLE handle = firmware_.create_handle();
    firmware_.install_protocol(handle, EFI_PCI_IO_PROTOCOL_GUID, nullptr);
    return handle;
}

std::vector<EFI_HANDLE> fake_pci_bus::disconnected() const {
    std::vector<EFI_HANDLE> handles;
    for (const pci_event& e : events_) {
        if (e.kind == pci_event::disconnect) handles.push_back(e.handle);
    }
    return handles;
}

EFI_STATUS fake_pci_bus::disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver, EFI_HANDLE child) {
    if (driver != nullptr || child != nullptr) {
        misuse() << "fake PCI bus: DisconnectController of one driver or child is not modelled";
        return EFI_INVALID_PARAMETER;
    }
    // Reached only for a whole-controller disconnect; the unused offset, width and value are zero
    // so that events compare equal field by field.
    events_.push_back({pci_event::disconnect, controller, 0, 0, 0});
    return EFI_SUCCESS;
}

// Looks the protocol up by address instead of casting it, so a pointer the bus did not hand out
// aborts the test before any device field is read.
fake_pci_device& fake_pci_bus::device_of(EFI_PCI_IO_PROTOCOL* self) {
    for (fake_pci_device* d : current().devices_) {
        if (&d->protocol == self) return *d;
    }
    misuse() << "fake PCI bus: a PCI I/O call on a protocol it did not hand out";
    std::abort();
}

EFI_STATUS fake_pci_bus::get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus, UINTN* device,
                                      UINTN* function) {
    fake_pci_device& d = device_of(self);
    if (auto injected = current().firmware_.enter(service::PciIoGetLocation)) return *injected;
    if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    // Tested before the outputs are written, so a failing device leaves the caller's four
    // variables as they were.
    if (d.fail_location) return EFI_DEVICE_ERROR;
    *segment = d.segment;
    *bus = d.bus;
    *device = d.device;
    *function = d.function;
    return EFI_SUCCESS;
}

namespace {

// Bytes of one access, or 0 for a width the fake does not model.
uint32_t access_bytes(EFI_PCI_IO_PROTOCOL_WIDTH width) {
    switch (width) {
        case EfiPciIoWidthUint8: return 1;
        case EfiPciIoWidthUint16: return 2;
        case EfiPciIoWidthUint32: return 4;
        case EfiPciIoWidthUint64: return 8;
    }
    return 0;
}

}  // namespace

EFI_STATUS fake_pci_bus::config_read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                     UINTN count, void* buffer) {
    fake_pci_device& d = device_of(self);
    if (auto injected = current().firmware_.enter(service::PciIoConfigRead)) return *injected;
    uint32_t bytes = access_bytes(width);
    // The zero test comes first because the modulo would otherwise divide by zero. The end may
    // equal 256: one 16-bit read at 0xfe passes, two would end at 258 and are refused.
    if (bytes == 0 || buffer == nullptr || offset % bytes != 0 || offset + bytes * count > sizeof d.config) {
        return EFI_INVALID_PARAMETER;
    }
    if (d.fail_reads) return EFI_DEVICE_ERROR;
    std::memcpy(buffer, d.config + offset, bytes * count);
    return EFI_SUCCESS;
}

EFI_STATUS fake_pci_bus::config_write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                      UINTN count, void* buffer) {
    fake_pci_device& d = device_of(self);
    fake_pci_bus& bus = current();
    if (auto injected = bus.firmware_.enter(service::PciIoConfigWrite)) return *injected;
    uint32_t bytes = access_bytes(width);
    if (bytes == 0 || buffer == nullptr || offset % bytes != 0 || offset + bytes * count > sizeof d.config) {
        return EFI_INVALID_PARAMETER;
    }
    // A refused write returns before the loop, so it leaves neither an event nor a changed byte.
    if (d.fail_writes) return EFI_DEVICE_ERROR;
    // One event per element, not per call: a 16-bit write of count 2 at 0x04 records offsets 0x04
    // and 0x06, each with width 2.
    for (UINTN i = 0; i < count; ++i) {
        // Cleared first because a narrow access fills only the low bytes on a little-endian host.
        uint64_t value = 0;
        std::memcpy(&value, static_cast<const uint8_t*>(buffer) + i * bytes, bytes);
        bus.events_.push_back({pci_event::config_write, d.handle, uint32_t(offset + i * bytes), bytes, value});
    }
    // Every byte is plain storage, so a later read returns exactly what was written, even where
    // hardware has read-only bits.
    std::memcpy(d.config + offset, buffer, bytes * count);
    return EFI_SUCCESS;
}

}  // namespace quarn::fake
