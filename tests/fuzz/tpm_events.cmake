# libFuzzer target for the EFI stub's walk of TPM events from firmware. CTest
# runs it over the committed corpus only; a fuzzing run is started by hand,
# e.g.
#   build/host/efi_tpm_events_fuzz -timeout=5 -max_total_time=300 \
#       /tmp/tpm-corpus tests/fuzz/corpus/efi_tpm_events
add_executable(efi_tpm_events_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/efi_tpm_events_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/tpm_events.cpp)
quarn_host_target(efi_tpm_events_fuzz)
target_compile_options(efi_tpm_events_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(efi_tpm_events_fuzz PRIVATE -fsanitize=fuzzer)
add_test(NAME efi_tpm_events_fuzz_corpus
    COMMAND efi_tpm_events_fuzz -timeout=5 -runs=0 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/efi_tpm_events)
