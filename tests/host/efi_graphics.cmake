# The EFI stub's graphics output with the framebuffer-information table and
# its PCI bus-master disabling on the host; the fake firmware's graphics
# output, console input with timer events, and PCI devices.
target_sources(quarn_efi_stub_host PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/graphics.cpp
    ${CMAKE_SOURCE_DIR}/efi_stub/pci_bus_master.cpp)
set(QUARN_FAKE_GRAPHICS_PCI_SOURCES
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_graphics.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_key_wait.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_pci.cpp)
target_sources(quarn_fake_firmware PRIVATE ${QUARN_FAKE_GRAPHICS_PCI_SOURCES})

add_executable(efi_graphics_tests
    ${CMAKE_CURRENT_LIST_DIR}/efi_graphics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/efi_pci_test.cpp)
quarn_host_target(efi_graphics_tests)
target_link_libraries(efi_graphics_tests PRIVATE quarn_fake_firmware quarn_efi_stub_host PkgConfig::LIBFDT
    GTest::gtest_main)
gtest_discover_tests(efi_graphics_tests TEST_PREFIX efi.)
