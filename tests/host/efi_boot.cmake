# The EFI stub's device-tree step, exit of boot services and hand-over, and
# the files named in the load options, on the host against Debian's libfdt;
# the fake firmware's file system, device paths and end of boot services.
target_sources(quarn_efi_stub_host PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/load_files.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/device_tree.cpp
    ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/exit_boot.cpp)
target_link_libraries(quarn_efi_stub_host PUBLIC PkgConfig::LIBFDT)
target_sources(quarn_fake_firmware PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_files.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_exit.cpp)

add_executable(efi_boot_tests
    ${CMAKE_CURRENT_LIST_DIR}/efi_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_dtb_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_exit_test.cpp)
quarn_host_target(efi_boot_tests)
target_link_libraries(efi_boot_tests PRIVATE quarn_fake_firmware quarn_efi_stub_host PkgConfig::LIBFDT
    GTest::gtest_main)
gtest_discover_tests(efi_boot_tests TEST_PREFIX efi.)
