# Every libFuzzer target is made by quarn_fuzz_target, which gives it two
# tests: a run over its committed corpus, and under `make test` a short
# fuzzing run from a fresh seed (tests/fuzz/fuzz-run), so that a new crash
# or loop fails the run. Both use a limit of 5 s per input.
#
#   quarn_fuzz_target(NAME SOURCES files... [LIBRARIES targets...]
#                     [DEFINITIONS defs...] [CORPUS dir])
#
# The corpus is tests/fuzz/corpus/<NAME without _fuzz> unless CORPUS names
# another. A longer run is started by hand, e.g.
#   build/host/xz_fuzz -jobs=12 -workers=12 -timeout=5 -max_total_time=300 \
#       /tmp/xz-corpus tests/fuzz/corpus/xz
include_guard(GLOBAL)
set(QUARN_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under make test")

function(quarn_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "CORPUS" "SOURCES;LIBRARIES;DEFINITIONS")
    if(NOT FUZZ_CORPUS)
        string(REGEX REPLACE "_fuzz$" "" base ${name})
        set(FUZZ_CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${base})
    endif()
    add_executable(${name} ${FUZZ_SOURCES})
    quarn_host_target(${name})
    target_compile_definitions(${name} PRIVATE ${FUZZ_DEFINITIONS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
    add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 -timeout=5 ${FUZZ_CORPUS})
    add_test(NAME ${name}_run
        COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz-run $<TARGET_FILE:${name}> ${FUZZ_CORPUS} ${QUARN_FUZZ_SECONDS})
    math(EXPR limit "${QUARN_FUZZ_SECONDS} + 120")
    set_tests_properties(${name}_run PROPERTIES TIMEOUT ${limit} LABELS fuzz)
endfunction()
