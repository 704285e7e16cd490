# The image's own decoder objects (from the Makefile's cross build) linked
# into a small ARM program and run under QEMU on an ARMv4 processor.
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
add_test(NAME xz_arm_qemu
    COMMAND ${CMAKE_SOURCE_DIR}/tests/host/xz_arm_test.py
            ${CMAKE_SOURCE_DIR} ${QUARN_ARM_BUILD} ${CMAKE_BINARY_DIR}/xz_arm
            ${QUARN_ARM_CODE})
set_tests_properties(xz_arm_qemu PROPERTIES SKIP_RETURN_CODE 77)
