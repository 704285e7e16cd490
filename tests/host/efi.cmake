# The EFI stub's code compiled for the host, and its unit tests against the
# fake firmware (tests/fake_firmware).
include(GoogleTest)

include(${CMAKE_CURRENT_LIST_DIR}/efi_sources.cmake)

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

# The cross-built stub objects: no BSS, no GOT or absolute relocations, no
# division in the text handling. Skipped until `make image-objects` ran.
add_test(NAME efi_stub_objects_check
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/efi_stub_objects_check.py
            ${CMAKE_SOURCE_DIR} ${QUARN_ARM_BUILD})
set_tests_properties(efi_stub_objects_check PROPERTIES SKIP_RETURN_CODE 77)
