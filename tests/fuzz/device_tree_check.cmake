# libFuzzer target for the walk over device trees from outside, with the
# libfdt calls of the EFI stub and of the RAM-start check behind it.
add_executable(device_tree_check_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/device_tree_check_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp
    ${CMAKE_SOURCE_DIR}/decompressor/ram_start_check.cpp)
quarn_host_target(device_tree_check_fuzz)
target_compile_options(device_tree_check_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(device_tree_check_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(device_tree_check_fuzz PRIVATE PkgConfig::LIBFDT)
add_test(NAME device_tree_check_fuzz_corpus
    COMMAND device_tree_check_fuzz -runs=0 -timeout=5 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/device_tree_check)
