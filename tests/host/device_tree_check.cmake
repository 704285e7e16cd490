# The bounded walk that every device tree from outside passes before libfdt
# reads it, on the host against trees that libfdt writes and then damages.
add_executable(device_tree_check_test
    ${CMAKE_SOURCE_DIR}/tests/host/device_tree_check_test.cpp
    ${CMAKE_SOURCE_DIR}/runtime/device_tree_check.cpp)
quarn_host_target(device_tree_check_test)
target_link_libraries(device_tree_check_test PRIVATE GTest::gtest_main PkgConfig::LIBFDT)
gtest_discover_tests(device_tree_check_test)
