# What the XZ decoder's tests, fuzz target and benchmark share: the
# decoder's sources with the host support, and the ARM-code fixtures.
# Included by each of them (and by the top-level glob).
include_guard(GLOBAL)

# The decoder alone (the unpacking driver's tests bring their own heap and
# CRC-32 table), and with the heap and the tests' support.
set(QUARN_XZ_CORE_SOURCES
    ${CMAKE_SOURCE_DIR}/xz/xz_decoder.cpp
    ${CMAKE_SOURCE_DIR}/xz/lzma2_decoder.cpp
    ${CMAKE_SOURCE_DIR}/xz/bcj_arm.cpp
    ${CMAKE_SOURCE_DIR}/xz/xz_crc32.cpp)
set(QUARN_XZ_DECODER_SOURCES
    ${QUARN_XZ_CORE_SOURCES}
    ${CMAKE_SOURCE_DIR}/decompressor/heap.cpp
    ${CMAKE_SOURCE_DIR}/tests/host/xz_support.cpp)

# Real ARM code: the cross toolchain's libgcc.a (several MiB), and the
# payload that the xz command makes of it with the image's settings.
find_program(QUARN_ARM_GCC arm-none-eabi-gcc)
find_program(QUARN_XZ xz)
set(QUARN_ARM_CODE "")
if(QUARN_ARM_GCC)
    execute_process(COMMAND ${QUARN_ARM_GCC} -print-libgcc-file-name
                    OUTPUT_VARIABLE QUARN_ARM_CODE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(QUARN_ARM_PAYLOAD ${CMAKE_BINARY_DIR}/xz_fixtures/arm_payload.xz)
if(QUARN_ARM_CODE AND QUARN_XZ)
    add_custom_command(OUTPUT ${QUARN_ARM_PAYLOAD}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/xz_fixtures
        COMMAND ${QUARN_XZ} --format=xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB
                -T1 -k -c ${QUARN_ARM_CODE} > ${QUARN_ARM_PAYLOAD}
        DEPENDS ${QUARN_ARM_CODE}
        COMMENT "Compressing ARM code as the image's payload")
    add_custom_target(xz_fixtures ALL DEPENDS ${QUARN_ARM_PAYLOAD})
endif()
