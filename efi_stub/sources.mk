# The EFI stub, all of it ARMv7 code that runs only under UEFI:
# entry and boot sequence, memory services, kernel region, CPU state and
# Secure Boot state;
V7_SRCS += efi_stub/efi_entry.cpp efi_stub/memory.cpp efi_stub/kernel_region.cpp \
  efi_stub/cpu_state.cpp efi_stub/cpu_registers.cpp efi_stub/secure_boot.cpp
# console, formatter, command line and its options, TPM measurement;
V7_SRCS += efi_stub/globals.cpp efi_stub/formatter.cpp efi_stub/console.cpp \
  efi_stub/command_line.cpp efi_stub/video_option.cpp efi_stub/tpm_measure.cpp
# graphics output with the framebuffer-information table, and the PCI
# bus-master disabling before the exit of boot services;
V7_SRCS += efi_stub/graphics.cpp efi_stub/pci_bus_master.cpp
# TPM event log, initrd and random seed: the configuration tables of the
# boot sequence's middle steps;
V7_SRCS += efi_stub/tpm_events.cpp efi_stub/tpm_event_log.cpp efi_stub/initrd.cpp efi_stub/random_seed.cpp
# device-tree choice and build, exit of boot services and hand-over, and
# the files named in the load options.
V7_SRCS += efi_stub/load_files.cpp efi_stub/device_tree.cpp efi_stub/exit_boot.cpp
