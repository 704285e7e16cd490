# Every libFuzzer target (a target named *_fuzz, its corpus in
# tests/fuzz/corpus/<name without _fuzz>) also fuzzes for a short while from
# a fresh seed under `make test`, so that a new crash or loop fails the run.
# Added once every test file has defined its targets.
include_guard(GLOBAL)
set(QUARN_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under make test")

function(quarn_add_fuzz_runs)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(NOT target MATCHES "^(.+)_fuzz$")
            continue()
        endif()
        # A target may share another's corpus (its QUARN_FUZZ_CORPUS property).
        get_target_property(corpus ${target} QUARN_FUZZ_CORPUS)
        if(NOT corpus)
            set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${CMAKE_MATCH_1})
        endif()
        add_test(NAME ${target}_run
            COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz-run $<TARGET_FILE:${target}> ${corpus} ${QUARN_FUZZ_SECONDS})
        math(EXPR limit "${QUARN_FUZZ_SECONDS} + 120")
        set_tests_properties(${target}_run PROPERTIES TIMEOUT ${limit} LABELS fuzz)
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quarn_add_fuzz_runs)
