# Source lists of the EFI stub's host build and of the fake firmware, shared
# by the unit tests and the fuzz targets.
include_guard(GLOBAL)
set(QUARN_EFI_STUB_SOURCES
    ${CMAKE_SOURCE_DIR}/efi_stub/globals.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/formatter.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/console.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/command_line.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/video_option.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/tpm_measure.cpp)
set(QUARN_FAKE_FIRMWARE_SOURCES
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/low_arena.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_firmware.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_tcg2.cpp)
