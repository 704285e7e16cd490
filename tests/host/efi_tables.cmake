# The EFI stub's TPM event log, initrd and random seed on the host, and the
# fake firmware's LoadFile2 provider and random-number protocol.
target_sources(quarn_efi_stub_host PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/tpm_events.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/tpm_event_log.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/initrd.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/random_seed.cpp)
target_sources(quarn_fake_firmware PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_load_file2.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_rng.cpp)

add_executable(efi_tables_tests
    ${CMAKE_CURRENT_LIST_DIR}/efi_tpm_event_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_initrd_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_random_seed_test.cpp)
quarn_host_target(efi_tables_tests)
# The entry (find_configuration_table) brings the device-tree step, which
# reaches the fake end of boot services again.
target_link_libraries(efi_tables_tests PRIVATE quarn_fake_firmware quarn_efi_stub_host quarn_fake_firmware
    GTest::gtest_main)
gtest_discover_tests(efi_tables_tests TEST_PREFIX efi.)
