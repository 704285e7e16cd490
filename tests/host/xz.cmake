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
