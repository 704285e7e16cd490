# The XZ decoder, built for the host with the sanitizers and run over streams
# that liblzma and the xz command make at build and test time.
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
add_executable(xz_test
    ${CMAKE_SOURCE_DIR}/tests/host/xz_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/host/xz_streams.cpp
    ${QUARN_XZ_DECODER_SOURCES})
quarn_host_target(xz_test)
target_compile_definitions(xz_test PRIVATE
    QUARN_ARM_CODE="${QUARN_ARM_CODE}" QUARN_ARM_PAYLOAD="${QUARN_ARM_PAYLOAD}")
target_link_libraries(xz_test PRIVATE GTest::gtest_main PkgConfig::LIBLZMA)
if(TARGET xz_fixtures)
    add_dependencies(xz_test xz_fixtures)
endif()
gtest_discover_tests(xz_test)

# The same tests over the decoder as the image builds it: tree bits decided
# on branches and matches copied without wide loads (the host build chooses
# otherwise for speed), so that both ways are checked against liblzma.
add_executable(xz_image_paths_test
    ${CMAKE_SOURCE_DIR}/tests/host/xz_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/host/xz_streams.cpp
    ${QUARN_XZ_DECODER_SOURCES})
quarn_host_target(xz_image_paths_test)
target_compile_definitions(xz_image_paths_test PRIVATE XZ_SELECT_BITS=0 XZ_WIDE_COPY=0
    QUARN_ARM_CODE="${QUARN_ARM_CODE}" QUARN_ARM_PAYLOAD="${QUARN_ARM_PAYLOAD}")
target_link_libraries(xz_image_paths_test PRIVATE GTest::gtest_main PkgConfig::LIBLZMA)
if(TARGET xz_fixtures)
    add_dependencies(xz_image_paths_test xz_fixtures)
endif()
gtest_discover_tests(xz_image_paths_test TEST_PREFIX image_paths.)
