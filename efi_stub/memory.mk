V7_SRCS += efi_stub/memory.cpp
