# libFuzzer targets for the EFI stub's text handling.
include(${CMAKE_SOURCE_DIR}/tests/host/efi_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)

# The stub and the fake firmware again, with coverage for the fuzzer.
add_library(quarn_efi_fuzz_support STATIC ${QUARN_EFI_STUB_SOURCES} ${QUARN_FAKE_FIRMWARE_SOURCES})
quarn_host_target(quarn_efi_fuzz_support)
target_compile_options(quarn_efi_fuzz_support PRIVATE -fsanitize=fuzzer-no-link)
target_link_libraries(quarn_efi_fuzz_support PUBLIC GTest::gtest)

foreach(name vsnprintf console_puts load_options command_line video_option)
    quarn_fuzz_target(efi_${name}_fuzz
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_${name}_fuzz.cpp
        LIBRARIES quarn_efi_fuzz_support)
endforeach()
