V4_SRCS += decompressor/heap.cpp
