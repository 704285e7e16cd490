# The RAM-start check, built for the host against Debian's libfdt and run on
# device trees that dtc compiles from the test's own sources.
find_program(QUARN_DTC dtc REQUIRED)

add_executable(ram_start_check_test
    ${CMAKE_SOURCE_DIR}/tests/host/ram_start_check_test.cpp
    ${CMAKE_SOURCE_DIR}/decompressor/ram_start_check.cpp
    ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp)
quarn_host_target(ram_start_check_test)
target_compile_definitions(ram_start_check_test PRIVATE QUARN_DTC="${QUARN_DTC}")
target_link_libraries(ram_start_check_test PRIVATE GTest::gtest_main PkgConfig::LIBFDT)
gtest_discover_tests(ram_start_check_test)

# The cross-built object must stay usable before the global offset table is
# fixed up: no data, no GOT entries, no calls beyond those it may make.
add_test(NAME ram_start_check_object
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/host/ram_start_check_object.py
            ${QUARN_ARM_BUILD}/decompressor/ram_start_check.o
            ${QUARN_ARM_BUILD}/runtime/device_tree_check.o)
set_tests_properties(ram_start_check_object PROPERTIES SKIP_RETURN_CODE 77)
