V7_SRCS += efi_stub/globals.cpp efi_stub/formatter.cpp efi_stub/console.cpp \
  efi_stub/command_line.cpp efi_stub/video_option.cpp efi_stub/tpm_measure.cpp
