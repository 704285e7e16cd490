# Host tests of the decompressor's plain logic: the boot heap, the XZ wrapper
# and the unpacking driver (with the real decoder), and the image layout.
add_executable(decompressor_test
    ${CMAKE_SOURCE_DIR}/tests/host/heap_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/host/unpack_test.cpp
    ${CMAKE_SOURCE_DIR}/decompressor/heap.cpp
    ${CMAKE_SOURCE_DIR}/decompressor/unpack.cpp)
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
target_sources(decompressor_test PRIVATE ${QUARN_XZ_CORE_SOURCES})
quarn_host_target(decompressor_test)
target_link_libraries(decompressor_test PRIVATE GTest::gtest_main PkgConfig::LIBLZMA)
gtest_discover_tests(decompressor_test)

# The built image against the layout that loaders and the head rely on.
add_test(NAME image.layout
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host/image_layout_test.py
        ${CMAKE_SOURCE_DIR})
set_tests_properties(image.layout PROPERTIES TIMEOUT 120)
