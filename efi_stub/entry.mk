V7_SRCS += efi_stub/uefi_image_entry.cpp
