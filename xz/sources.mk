V4_SRCS += xz/xz_decoder.cpp xz/lzma2_decoder.cpp xz/bcj_arm.cpp xz/xz_crc32.cpp
