# libFuzzer target for the walk over device trees from outside, with the
# libfdt calls of the EFI stub and of the RAM-start check behind it.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)
quarn_fuzz_target(device_tree_check_fuzz
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/device_tree_check_fuzz.cpp
            ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp
            ${CMAKE_SOURCE_DIR}/decompressor/ram_start_check.cpp
    LIBRARIES PkgConfig::LIBFDT)
