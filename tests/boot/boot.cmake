# Boot tests: every case of tests/boot/cases.py is one CTest test, boot.<case>,
# which starts QEMU and checks the kernel-entry state the test kernel reports.
# boot.setup makes the images they share (a fixture, run once before them).
set(QUARN_BOOT_TEST ${CMAKE_CURRENT_LIST_DIR}/boot-test)
set(QUARN_BOOT_WORK ${CMAKE_BINARY_DIR}/boot)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/cases.py ${QUARN_BOOT_TEST})

execute_process(COMMAND /usr/bin/python3 ${QUARN_BOOT_TEST} list
    OUTPUT_VARIABLE quarn_boot_cases OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE quarn_boot_list_status)
if(NOT quarn_boot_list_status EQUAL 0)
    message(FATAL_ERROR "tests/boot/boot-test list failed")
endif()
string(REPLACE "\n" ";" quarn_boot_cases "${quarn_boot_cases}")

add_test(NAME boot.setup COMMAND /usr/bin/python3 ${QUARN_BOOT_TEST} setup --work ${QUARN_BOOT_WORK})
set_tests_properties(boot.setup PROPERTIES FIXTURES_SETUP quarn_boot_images TIMEOUT 300 LABELS boot)

foreach(entry IN LISTS quarn_boot_cases)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 case)
    list(GET entry 1 needs)
    add_test(NAME boot.${case} COMMAND /usr/bin/python3 ${QUARN_BOOT_TEST} run ${case} --work ${QUARN_BOOT_WORK})
    set_tests_properties(boot.${case} PROPERTIES TIMEOUT 90 LABELS boot)
    if(needs STREQUAL "image")
        set_tests_properties(boot.${case} PROPERTIES FIXTURES_REQUIRED quarn_boot_images)
    endif()
endforeach()

add_test(NAME boot.harness-checks
    COMMAND /usr/bin/python3 -m unittest -q check_test secure_boot_store_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(boot.harness-checks PROPERTIES LABELS boot)

add_test(NAME boot.image-checks
    COMMAND ${CMAKE_COMMAND} -E env QUARN_BOOT_WORK=${QUARN_BOOT_WORK} /usr/bin/python3 -m unittest -q check_image_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(boot.image-checks PROPERTIES LABELS boot FIXTURES_REQUIRED quarn_boot_images)
