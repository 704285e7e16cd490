# Device-tree choice and build, exit of boot services and hand-over, and
# the files named in the load options.
V7_SRCS += efi_stub/load_files.cpp efi_stub/device_tree.cpp efi_stub/exit_boot.cpp
