/*
 * Turns off bus mastering at PCI-to-PCI bridges by listing the handles that carry PCI I/O and
 * walking that list twice. The first pass detaches drivers from devices off bus 0, the second
 * edits the bridges' command registers. Each pass looks the protocol up afresh on every handle and
 * passes over one whose queries fail, so a single bad device does not hold up the rest.
 */
#include "efi_stub/pci_bus_master.h"

#include "efi/pci_io.h"
#include "efi/system_table.h"
#include "efi_stub/console.h"
#include "efi_stub/firmware.h"

namespace quarn {
namespace {

constexpr uint32_t pci_command_offset = 0x04;
constexpr uint32_t pci_class_offset = 0x0a;  // sub-class, then base class
constexpr uint16_t pci_command_bus_master = 0x0004;
// Read as one little-endian word, the sub-class is the low byte and the base class the high one:
// bytes 0x04, 0x06 give 0x0604.
constexpr uint16_t pci_class_vga_display = 0x0300;
constexpr uint16_t pci_class_bridge_pci = 0x0604;

// Null stands for a failed lookup as well as a null interface, so callers need one test.
EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
    void* pci = nullptr;
    if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &pci) != EFI_SUCCESS) return nullptr;
    return static_cast<EFI_PCI_IO_PROTOCOL*>(pci);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci, uint32_t offset, uint16_t* value) {
    return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Devices behind a bridge lose their drivers, so that none starts DMA
// again; a VGA display keeps its driver, and its console with it.
void disconnect_devices_off_bus_0(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (pci == nullptr) return;
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) return;
    uint16_t class_word = 0;
    // A device whose class cannot be read keeps its driver, since it might be the display.
    if (!read_config_word(pci, pci_class_offset, &class_word) || class_word == pci_class_vga_display) return;
    // With no driver and no child named, all drivers managing the handle are detached.
    boot_services()->DisconnectController(handle, nullptr, nullptr);
}

void clear_bridge_bus_master(EFI_HANDLE handle) {
    EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
    if (pci == nullptr) return;
    uint16_t class_word = 0;
    if (!read_config_word(pci, pci_class_offset, &class_word) || class_word != pci_class_bridge_pci) return;
    uint16_t command = 0;
    if (!read_config_word(pci, pci_command_offset, &command) || (command & pci_command_bus_master) == 0) return;
    // Only bit 2 changes: 0x0107 becomes 0x0103. The mask widens the value to int, hence the cast.
    command = static_cast<uint16_t>(command & ~pci_command_bus_master);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to disable PCI busmastering\n"));
    }
}

}  // namespace

void disable_bridge_bus_mastering() {
    EFI_BOOT_SERVICES* bs = boot_services();
    UINTN size = 0;
    // Offering no room makes the firmware report the bytes needed in size.
    EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
    if (status != EFI_BUFFER_TOO_SMALL) {
        console_printf(error_line("ERROR: Failed to locate PCI I/O handles'\n"));
        return;
    }
    // The next LocateHandle overwrites size, so the block's real length is kept for the count.
    const UINTN allocated = size;
    EFI_HANDLE* handles = nullptr;
    if (bs->AllocatePool(EfiLoaderData, allocated, reinterpret_cast<void**>(&handles)) != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to allocate memory for 'pci_handle'\n"));
        return;
    }
    status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, handles);
    if (status != EFI_SUCCESS) {
        console_printf(error_line("ERROR: Failed to locate PCI I/O handles'\n"));
        bs->FreePool(handles);
        return;
    }
    const UINTN count = located_handle_count(size, allocated);
    // Every device is disconnected before any bridge stops forwarding its DMA.
    for (UINTN i = 0; i < count; ++i) disconnect_devices_off_bus_0(handles[i]);
    for (UINTN i = 0; i < count; ++i) clear_bridge_bus_master(handles[i]);
    bs->FreePool(handles);
}

}  // namespace quarn
