# The fake UEFI firmware that the EFI stub's host tests and fuzz targets run
# against. quarn_efi_stub_host (tests/host/efi.cmake) is the stub's code.
add_library(quarn_fake_firmware STATIC
    ${CMAKE_CURRENT_LIST_DIR}/low_arena.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_firmware.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_tcg2.cpp)
quarn_host_target(quarn_fake_firmware)
target_link_libraries(quarn_fake_firmware PUBLIC quarn_efi_stub_host GTest::gtest)
