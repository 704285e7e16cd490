V4_SRCS += decompressor/heap.cpp
V4_SRCS += decompressor/ram_start_check.cpp
