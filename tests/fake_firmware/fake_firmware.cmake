# The fake UEFI firmware that the EFI stub's host tests run against.
# quarn_efi_stub_host (tests/host/efi.cmake) is the stub's code.
include(${CMAKE_SOURCE_DIR}/tests/host/efi_sources.cmake)
add_library(quarn_fake_firmware STATIC ${QUARN_FAKE_FIRMWARE_SOURCES})
quarn_host_target(quarn_fake_firmware)
target_link_libraries(quarn_fake_firmware PUBLIC quarn_efi_stub_host GTest::gtest)
