# The tests' boot loader: a flat binary that pack-loader completes with its
# parameters, a tree and the image (see tests/bootloader/loader.S).
TEST_LOADER_OUT := $(ARM)/tests/bootloader
TEST_LOADER := $(TEST_LOADER_OUT)/loader.bin
TEST_LOADER_OBJS := $(TEST_LOADER_OUT)/loader-entry.o $(TEST_LOADER_OUT)/loader.o

test-bootloader: $(TEST_LOADER)

$(TEST_LOADER_OUT)/loader-entry.o: tests/bootloader/loader.S tests/kernel/psr.h
	@mkdir -p $(dir $@)
	$(AS_ARM) -march=armv4 -marm -x assembler-with-cpp -I. -c $< -o $@

$(TEST_LOADER_OUT)/loader.o: tests/bootloader/loader.cpp tests/bootloader/loader.h tests/kernel/line.h tests/kernel/semihosting.h
	@mkdir -p $(dir $@)
	$(CXX_ARM) $(TEST_KERNEL_CXXFLAGS) -fno-tree-loop-distribute-patterns -c $< -o $@

$(TEST_LOADER_OUT)/loader.elf: $(TEST_LOADER_OBJS) tests/bootloader/loader.ld
	$(CXX_ARM) -nostdlib -nostartfiles -static -Wl,--no-warn-rwx-segments \
	  -T tests/bootloader/loader.ld -o $@ $(TEST_LOADER_OBJS)

$(TEST_LOADER): $(TEST_LOADER_OUT)/loader.elf
	$(CROSS)objcopy -O binary $< $@
