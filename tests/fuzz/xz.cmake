# libFuzzer targets for the XZ decoder: as the host builds it, and as the
# image builds it (see tests/host/xz.cmake), both from the same corpus.
include(${CMAKE_SOURCE_DIR}/tests/host/xz_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/fuzz_runs.cmake)
foreach(variant "xz_fuzz" "xz_image_paths_fuzz;XZ_SELECT_BITS=0;XZ_WIDE_COPY=0")
    list(POP_FRONT variant name)
    quarn_fuzz_target(${name}
        SOURCES ${CMAKE_SOURCE_DIR}/tests/fuzz/xz_fuzz.cpp ${QUARN_XZ_DECODER_SOURCES}
        LIBRARIES PkgConfig::LIBLZMA
        DEFINITIONS ${variant}
        CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/xz)
endforeach()
