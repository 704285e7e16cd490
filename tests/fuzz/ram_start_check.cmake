# libFuzzer target for the RAM-start check over device trees.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)
quarn_fuzz_target(ram_start_check_fuzz
    SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/ram_start_check_fuzz.cpp
            ${CMAKE_SOURCE_DIR}/decompressor/ram_start_check.cpp
            ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp
    LIBRARIES PkgConfig::LIBFDT)
