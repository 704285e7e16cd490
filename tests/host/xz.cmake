# The XZ decoder, built for the host with the sanitizers and run over streams
# that liblzma and the xz command make at build and test time.
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
function(quarn_xz_test name prefix)
    add_executable(${name}
        ${CMAKE_SOURCE_DIR}/tests/host/xz_test.cpp
        ${CMAKE_SOURCE_DIR}/tests/host/xz_streams.cpp
        ${QUARN_XZ_DECODER_SOURCES})
    quarn_host_target(${name})
    target_compile_definitions(${name} PRIVATE ${ARGN}
        QUARN_ARM_CODE="${QUARN_ARM_CODE}" QUARN_ARM_PAYLOAD="${QUARN_ARM_PAYLOAD}")
    target_link_libraries(${name} PRIVATE GTest::gtest_main PkgConfig::LIBLZMA)
    if(TARGET xz_fixtures)
        add_dependencies(${name} xz_fixtures)
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${prefix}")
endfunction()

quarn_xz_test(xz_test "")
# The same tests over the decoder as the image builds it: tree bits decided
# on branches and matches copied without wide loads (the host build chooses
# otherwise for speed), so that both ways are checked against liblzma.
quarn_xz_test(xz_image_paths_test image_paths. XZ_SELECT_BITS=0 XZ_WIDE_COPY=0)
