// Early PCI DMA off before the exit of boot services ("efi=disable_early_pci_dma").
#pragma once

#pragma GCC visibility push(hidden)
namespace quarn {

// Disconnects the drivers of every PCI device off bus 0 (display
// controllers of the VGA-compatible class excepted), then clears the
// bus-master enable bit of every PCI-to-PCI bridge. Failures print a line
// and never stop the boot.
void disable_bridge_bus_mastering();

}  // namespace quarn
#pragma GCC visibility pop
