V4_SRCS += runtime/string.cpp runtime/stack_protector.cpp runtime/device_tree_check.cpp
# Keep the compiler from turning the copy and fill loops into calls to themselves.
EXTRA_FLAGS_runtime_string.cpp := -fno-tree-loop-distribute-patterns
