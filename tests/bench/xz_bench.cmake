# Throughput of the XZ decoder against liblzma's, built with -O2 and no
# sanitizers. Run it by hand:
#   cmake --build build/host --target xz_bench && build/host/xz_bench
# (optionally with a stream and a number of rounds). CTest runs it once as
# a smoke test.
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
add_executable(xz_bench ${CMAKE_SOURCE_DIR}/tests/bench/xz_bench.cpp ${QUARN_XZ_DECODER_SOURCES})
target_include_directories(xz_bench PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})
target_compile_options(xz_bench PRIVATE -O2 -Wall -Wextra)
target_compile_definitions(xz_bench PRIVATE QUARN_ARM_PAYLOAD="${QUARN_ARM_PAYLOAD}")
target_link_libraries(xz_bench PRIVATE PkgConfig::LIBLZMA)
if(TARGET xz_fixtures)
    add_dependencies(xz_bench xz_fixtures)
    add_test(NAME xz_bench_smoke COMMAND xz_bench ${QUARN_ARM_PAYLOAD} 1)
endif()
