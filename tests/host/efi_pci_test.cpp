// PCI bus-master disabling: which devices lose their drivers, which bridges
// lose bus mastering and in what order, the three error lines, the handle
// list freed on every path, and its place first in the exit of boot services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/exit_boot.h"
#include "efi_stub/globals.h"
#include "efi_stub/pci_bus_master.h"
#include "tests/fake_firmware/fake_pci.h"
#include "tests/host/efi_boot_fixture.h"

namespace {

using namespace quarn::fake;

std::string error(const char* text) { return std::string("EFI stub: ERROR: ") + text + "\r\n"; }

// The offset, width and value are 0 because a disconnect has none of them.
pci_event disconnect_of(const fake_pci_device& d) { return {pci_event::disconnect, d.handle, 0, 0, 0}; }
// Offset 0x04 is the 16-bit command register in PCI configuration space; command is the whole
// value written, not just the changed bit.
pci_event write_of(const fake_pci_device& d, uint16_t command) {
    return {pci_event::config_write, d.handle, 0x04, 2, command};
}

// Devices away from bus 0 lose their drivers, except VGA controllers. Bridges on any bus then lose
// bus mastering, bit 0x0004 of the command register, with the other bits kept: 0x0147 becomes
// 0x0143.
TEST(EfiPciBusMaster, DisconnectsThenClearsBridges) {
    fake_firmware fw;
    fake_pci_bus bus{fw};
    fake_pci_device& root_bridge = bus.add(0, 1, pci_class_bridge, 0x0147);
    fake_pci_device& vga = bus.add(1, 0, pci_class_vga, 0x0007);
    fake_pci_device& other_display = bus.add(1, 1, pci_class_display_other, 0x0007);
    fake_pci_device& nic_on_bus_0 = bus.add(0, 2, pci_class_network, 0x0006);
    fake_pci_device& nic_behind = bus.add(2, 0, pci_class_network, 0x0006);
    fake_pci_device& deep_bridge = bus.add(2, 3, pci_class_bridge, 0x0006);
    // Bus mastering is already off here (0x0003), so its driver is disconnected but no write is
    // expected.
    fake_pci_device& idle_bridge = bus.add(3, 0, pci_class_bridge, 0x0003);
    fake_pci_device& unlocated_bridge = bus.add(4, 0, pci_class_bridge, 0x0004);
    // Without a location the stub cannot tell which bus this is on, so it leaves the driver
    // connected, but it still clears the bridge's bit.
    unlocated_bridge.fail_location = true;
    fake_pci_device& unreadable = bus.add(5, 0, pci_class_network, 0x0006);
    // On bus 5 it would count for disconnecting, but its class cannot be read, so it is left alone
    // altogether.
    unreadable.fail_reads = true;
    fake_pci_device& other_segment = bus.add(0, 4, pci_class_network, 0x0006, 1);
    bus.add_without_interface();

    quarn::disable_bridge_bus_mastering();

    // The list is in order: all disconnects come before the first write, which takes two passes
    // over the handles. Reordering the passes would fail here.
    EXPECT_EQ(bus.events(), (std::vector<pci_event>{
                                disconnect_of(other_display), disconnect_of(nic_behind), disconnect_of(deep_bridge),
                                disconnect_of(idle_bridge),
                                write_of(root_bridge, 0x0143), write_of(deep_bridge, 0x0002),
                                write_of(unlocated_bridge, 0x0000)}));
    EXPECT_EQ(root_bridge.command(), 0x0143);
    EXPECT_EQ(vga.command(), 0x0007);
    EXPECT_EQ(nic_on_bus_0.command(), 0x0006);
    EXPECT_EQ(idle_bridge.command(), 0x0003);
    EXPECT_EQ(other_segment.command(), 0x0006);
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_TRUE(fw.live_pool().empty());
    // Both passes share one handle list. It has room for 11 handles, the ten devices and the one
    // without an interface.
    ASSERT_EQ(fw.pool_history().size(), 1u);
    EXPECT_EQ(fw.pool_history()[0].type, EfiLoaderData);
    EXPECT_EQ(fw.pool_history()[0].size, 11 * sizeof(EFI_HANDLE));
}

// Each failed write prints its own line and does not stop the loop, so the third bridge is still
// handled.
TEST(EfiPciBusMaster, FailedWritesAreReportedAndTheRestHandled) {
    fake_firmware fw;
    fake_pci_bus bus{fw};
    fake_pci_device& first = bus.add(0, 1, pci_class_bridge, 0x0006);
    first.fail_writes = true;
    fake_pci_device& second = bus.add(0, 2, pci_class_bridge, 0x0006);
    second.fail_writes = true;
    fake_pci_device& third = bus.add(0, 3, pci_class_bridge, 0x0006);

    quarn::disable_bridge_bus_mastering();

    EXPECT_EQ(fw.console_text(), error("Failed to disable PCI busmastering") + error("Failed to disable PCI busmastering"));
    // A write that failed leaves no event, so only the third bridge shows up.
    EXPECT_EQ(bus.events(), std::vector<pci_event>{write_of(third, 0x0002)});
    EXPECT_EQ(first.command(), 0x0006);
    EXPECT_TRUE(fw.live_pool().empty());
}

TEST(EfiPciBusMaster, HandleListFailures) {
    const struct {
        const char* name;
        bool devices;
        // The value service::count means that no failure is injected.
        service failing;
        // LocateHandle is called twice, first for the size and then for the list, so 1 and 2
        // select between them.
        unsigned nth;
        EFI_STATUS status;
        // Null where nothing may be printed: having no PCI handles is a normal outcome, also when
        // the size query itself answers success.
        const char* line;
    } cases[] = {
        {"no PCI I/O handle", false, service::count, 0, 0, nullptr},
        {"the size query succeeds", true, service::LocateHandle, 1, EFI_SUCCESS, nullptr},
        {"the size query finds nothing", true, service::LocateHandle, 1, EFI_NOT_FOUND, nullptr},
        {"the size query fails", true, service::LocateHandle, 1, EFI_DEVICE_ERROR, "Failed to locate PCI I/O handles'"},
        {"the list allocation fails", true, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
         "Failed to allocate memory for 'pci_handle'"},
        {"the list fails", true, service::LocateHandle, 2, EFI_DEVICE_ERROR, "Failed to locate PCI I/O handles'"},
    };
    for (const auto& c : cases) {
        fake_firmware fw;
        fake_pci_bus bus{fw};
        if (c.devices) bus.add(0, 1, pci_class_bridge, 0x0006);
        if (c.failing != service::count) fw.fail_call(c.failing, c.nth, c.status);
        quarn::disable_bridge_bus_mastering();
        EXPECT_EQ(fw.console_text(), c.line ? error(c.line) : "") << c.name;
        EXPECT_TRUE(bus.events().empty()) << c.name;
        EXPECT_TRUE(fw.live_pool().empty()) << c.name;
        // Selects the rows that end at the size query, where the list must not have been allocated
        // yet.
        if (c.nth < 2 && c.failing != service::AllocatePool) EXPECT_EQ(fw.calls(service::AllocatePool), 0u) << c.name;
    }
}

// Only the handles the list's buffer holds are looked at, whatever size
// LocateHandle reports with them.
TEST(EfiPciBusMaster, ListReportedLongerThanItsBuffer) {
    fake_firmware fw;
    fake_pci_bus bus{fw};
    fake_pci_device& bridge = bus.add(0, 1, pci_class_bridge, 0x0006);
    // The buffer holds one handle while the reported size speaks of five. Trusting that size would
    // mean reading four handles past the end.
    fw.overstate_handle_lists(4 * sizeof(EFI_HANDLE));
    quarn::disable_bridge_bus_mastering();
    EXPECT_EQ(bus.events(), std::vector<pci_event>{write_of(bridge, 0x0002)});
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_TRUE(fw.live_pool().empty());
}

// In the exit of boot services, before the final memory map is read, and
// only when "efi=disable_early_pci_dma" asked for it.
TEST(EfiPciBusMaster, FirstStepOfTheExit) {
    for (uint8_t flag : {0, 1}) {
        quarn::test::boot_world world;
        fake_pci_bus bus{world.fw};
        fake_pci_device& bridge = bus.add(0, 1, pci_class_bridge, 0x0007);
        quarn::disable_pci_dma_flag = flag;
        std::vector<uint16_t> command_at_read;
        // Samples the bridge's command register at each memory map read, so the first entry shows
        // whether the bit was cleared before or after that read.
        world.memory.before_each_read([&](unsigned) { command_at_read.push_back(bridge.command()); });
        quarn::exit_boot_context context{};
        EFI_STATUS status = quarn::exit_boot_services_with_retry(
            world.fw.image_handle(), &context, [](quarn::boot_memory_map*, quarn::exit_boot_context*) {
                return EFI_SUCCESS;
            });
        EXPECT_EQ(status, EFI_SUCCESS);
        ASSERT_FALSE(command_at_read.empty());
        // 0x0007 without bit 0x0004 is 0x0003. With the flag off the register is untouched.
        EXPECT_EQ(command_at_read[0], flag ? 0x0003 : 0x0007);
        // The single event is the write; a bridge on bus 0 keeps its driver.
        EXPECT_EQ(bus.events().size(), flag ? 1u : 0u);
    }
}

}  // namespace
