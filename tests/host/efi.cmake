# The EFI stub's code compiled for the host, and its unit tests against the
# fake firmware (tests/fake_firmware).
include(GoogleTest)

set(QUARN_EFI_STUB_SOURCES
    ${CMAKE_SOURCE_DIR}/efi_stub/globals.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/formatter.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/console.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/command_line.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/video_option.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/tpm_measure.cpp)

add_library(quarn_efi_stub_host STATIC ${QUARN_EFI_STUB_SOURCES})
quarn_host_target(quarn_efi_stub_host)
target_include_directories(quarn_efi_stub_host PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})

add_executable(efi_stub_tests
    ${CMAKE_CURRENT_LIST_DIR}/efi_formatter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_console_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_command_line_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_video_option_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_tpm_measure_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_fake_firmware_test.cpp)
quarn_host_target(efi_stub_tests)
target_link_libraries(efi_stub_tests PRIVATE quarn_fake_firmware quarn_efi_stub_host GTest::gtest_main)
gtest_discover_tests(efi_stub_tests TEST_PREFIX efi.)
