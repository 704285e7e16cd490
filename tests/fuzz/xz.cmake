# libFuzzer target for the XZ decoder. CTest runs it over the committed
# corpus, then fuzzes it briefly (fuzz_runs.cmake); a longer run is started
# by hand, e.g.
#   build/host/xz_fuzz -jobs=12 -workers=12 -max_total_time=300 \
#       /tmp/xz-corpus tests/fuzz/corpus/xz
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
function(quarn_xz_fuzz name)
    add_executable(${name}
        ${CMAKE_SOURCE_DIR}/tests/fuzz/xz_fuzz.cpp
        ${QUARN_XZ_DECODER_SOURCES})
    quarn_host_target(${name})
    target_compile_definitions(${name} PRIVATE ${ARGN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE PkgConfig::LIBLZMA)
    set_target_properties(${name} PROPERTIES QUARN_FUZZ_CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)
    add_test(NAME ${name}_corpus
        COMMAND ${name} -runs=0 -timeout=5 ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)
endfunction()

quarn_xz_fuzz(xz_fuzz)
# The decoder as the image builds it (see tests/host/xz.cmake), from the
# same corpus.
quarn_xz_fuzz(xz_image_paths_fuzz XZ_SELECT_BITS=0 XZ_WIDE_COPY=0)
