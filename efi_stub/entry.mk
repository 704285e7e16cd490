# UEFI entry and boot sequence, memory services, kernel region, CPU state and
# Secure Boot state.
V7_SRCS += efi_stub/efi_entry.cpp efi_stub/memory.cpp efi_stub/kernel_region.cpp \
  efi_stub/cpu_state.cpp efi_stub/cpu_registers.cpp efi_stub/secure_boot.cpp
