# The EFI stub's entry and boot sequence, memory services, kernel region, CPU
# state and Secure Boot state on the host; the fake firmware's memory map and
# variables; and doubles of what the image outside the stub and the processor
# supply (tests/fake_firmware/fake_platform.h).
target_sources(quarn_efi_stub_host PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/efi_entry.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/memory.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/kernel_region.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/cpu_state.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/secure_boot.cpp)
target_sources(quarn_fake_firmware PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_memory.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_variables.cpp)

add_library(quarn_fake_platform STATIC
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_cpu_registers.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_offset_table.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_payload_size.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_halt.cpp)
quarn_host_target(quarn_fake_platform)
target_link_libraries(quarn_efi_stub_host INTERFACE quarn_fake_platform)

add_executable(efi_entry_tests
    ${CMAKE_CURRENT_LIST_DIR}/efi_memory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_kernel_region_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_cpu_state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_secure_boot_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_entry_test.cpp)
quarn_host_target(efi_entry_tests)
target_link_libraries(efi_entry_tests PRIVATE quarn_fake_firmware quarn_efi_stub_host GTest::gtest_main)
gtest_discover_tests(efi_entry_tests TEST_PREFIX efi.)
