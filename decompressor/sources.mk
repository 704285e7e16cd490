V4_SRCS += decompressor/heap.cpp decompressor/unpack.cpp decompressor/halt.cpp decompressor/putc.cpp
ASM_SRCS += decompressor/image_header.S decompressor/head.S decompressor/cache.S decompressor/hyp_stub.S
V4_SRCS += decompressor/ram_start_check.cpp
