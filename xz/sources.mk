V4_SRCS += xz/xz_decoder.cpp xz/lzma2_decoder.cpp xz/bcj_arm.cpp xz/xz_crc32.cpp
# The decoder's inner loops are short branches around a multiply: kept as
# branches, with each path's store in place and nothing hoisted across them,
# they take about a fifth fewer instructions than GCC's merged, speculated
# form on ARM.
EXTRA_FLAGS_xz_lzma2_decoder.cpp := -fno-if-conversion2 -fno-tree-sink -fno-tree-cselim \
  -fno-sched-interblock
