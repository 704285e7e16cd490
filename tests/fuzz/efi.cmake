# libFuzzer targets for the EFI stub's text handling. CTest runs each over
# its committed corpus, then fuzzes it briefly (fuzz_runs.cmake); a longer
# run is started by hand, e.g.
#   build/host/efi_vsnprintf_fuzz -max_total_time=300 /tmp/corpus tests/fuzz/corpus/efi_vsnprintf
include(${CMAKE_SOURCE_DIR}/tests/host/efi_sources.cmake)

# The stub and the fake firmware again, with coverage for the fuzzer.
add_library(quarn_efi_fuzz_support STATIC ${QUARN_EFI_STUB_SOURCES} ${QUARN_FAKE_FIRMWARE_SOURCES})
quarn_host_target(quarn_efi_fuzz_support)
target_compile_options(quarn_efi_fuzz_support PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(quarn_efi_fuzz_support PUBLIC GTest::gtest)

foreach(name vsnprintf console_puts load_options command_line video_option)
    add_executable(efi_${name}_fuzz ${CMAKE_CURRENT_LIST_DIR}/efi_${name}_fuzz.cpp)
    quarn_host_target(efi_${name}_fuzz)
    target_compile_options(efi_${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(efi_${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(efi_${name}_fuzz PRIVATE quarn_efi_fuzz_support)
    add_test(NAME efi_${name}_fuzz_corpus
        COMMAND efi_${name}_fuzz -runs=0 -timeout=5 ${CMAKE_CURRENT_LIST_DIR}/corpus/efi_${name})
endforeach()
