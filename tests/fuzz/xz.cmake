# libFuzzer target for the XZ decoder. CTest runs it over the committed
# corpus, then fuzzes it briefly (fuzz_runs.cmake); a longer run is started
# by hand, e.g.
#   build/host/xz_fuzz -jobs=12 -workers=12 -max_total_time=300 \
#       /tmp/xz-corpus tests/fuzz/corpus/xz
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
add_executable(xz_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/xz_fuzz.cpp
    ${QUARN_XZ_DECODER_SOURCES})
quarn_host_target(xz_fuzz)
target_compile_options(xz_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(xz_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(xz_fuzz PRIVATE PkgConfig::LIBLZMA)
add_test(NAME xz_fuzz_corpus
    COMMAND xz_fuzz -runs=0 -timeout=5 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)

# The decoder as the image builds it (see tests/host/xz.cmake), fuzzed from
# the same corpus.
add_executable(xz_image_paths_fuzz
    ${CMAKE_SOURCE_DIR}/tests/fuzz/xz_fuzz.cpp
    ${QUARN_XZ_DECODER_SOURCES})
quarn_host_target(xz_image_paths_fuzz)
target_compile_definitions(xz_image_paths_fuzz PRIVATE XZ_SELECT_BITS=0 XZ_WIDE_COPY=0)
target_compile_options(xz_image_paths_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(xz_image_paths_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(xz_image_paths_fuzz PRIVATE PkgConfig::LIBLZMA)
set_target_properties(xz_image_paths_fuzz PROPERTIES QUARN_FUZZ_CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)
add_test(NAME xz_image_paths_fuzz_corpus
    COMMAND xz_image_paths_fuzz -runs=0 -timeout=5 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)
