# Graphics output with the framebuffer-information table, and the PCI
# bus-master disabling before the exit of boot services.
V7_SRCS += efi_stub/graphics.cpp efi_stub/pci_bus_master.cpp
