# libFuzzer target for the RAM-start check over device trees. CTest runs it
# over the committed corpus, then fuzzes it briefly (fuzz_runs.cmake); a
# longer run is started by hand, e.g.
#   build/host/ram_start_check_fuzz -max_total_time=300 /tmp/ram-corpus \
#       tests/fuzz/corpus/ram_start_check
add_executable(ram_start_check_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/ram_start_check_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/decompressor/ram_start_check.cpp
    ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp)
quarn_host_target(ram_start_check_fuzz)
target_compile_options(ram_start_check_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(ram_start_check_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(ram_start_check_fuzz PRIVATE PkgConfig::LIBFDT)
add_test(NAME ram_start_check_fuzz_corpus
    COMMAND ram_start_check_fuzz -runs=0 -timeout=5 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/ram_start_check)
