# libFuzzer target for the EFI stub's walk of TPM events from firmware.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)
quarn_fuzz_target(efi_tpm_events_fuzz
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_events_fuzz.cpp
            ${CMAKE_SOURCE_DIR}/efi_stub/tpm_events.cpp)
