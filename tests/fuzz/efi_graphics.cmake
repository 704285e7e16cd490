# libFuzzer target for the graphics step: a "video=efifb:" request applied
# to a mode list of the fake graphics output.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)
target_sources(quarn_efi_fuzz_support PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/graphics.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_graphics.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_key_wait.cpp)
quarn_fuzz_target(efi_graphics_mode_fuzz
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/efi_graphics_mode_fuzz.cpp
    LIBRARIES quarn_efi_fuzz_support)
