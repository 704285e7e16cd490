# libFuzzer target for the graphics step: a "video=efifb:" request applied
# to a mode list of the fake graphics output. Regression-run over its corpus.
target_sources(quarn_efi_fuzz_support PRIVATE
    ${CMAKE_SOURCE_DIR}/efi_stub/graphics.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_graphics.cpp
    ${CMAKE_SOURCE_DIR}/tests/fake_firmware/fake_key_wait.cpp)
add_executable(efi_graphics_mode_fuzz ${CMAKE_CURRENT_LIST_DIR}/efi_graphics_mode_fuzz.cpp)
quarn_host_target(efi_graphics_mode_fuzz)
target_compile_options(efi_graphics_mode_fuzz PRIVATE -fsanitize=fuzzer)
target_link_options(efi_graphics_mode_fuzz PRIVATE -fsanitize=fuzzer)
target_link_libraries(efi_graphics_mode_fuzz PRIVATE quarn_efi_fuzz_support)
add_test(NAME efi_graphics_mode_fuzz_corpus
    COMMAND efi_graphics_mode_fuzz -runs=0 -timeout=5 ${CMAKE_CURRENT_LIST_DIR}/corpus/efi_graphics_mode)
