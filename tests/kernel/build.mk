# The test kernel: entry code and report (ARMv4, position-independent), a
# generated body of several MiB, and a seal over all of it.
TEST_KERNEL_OUT := $(ARM)/tests/kernel
TEST_KERNEL := $(TEST_KERNEL_OUT)/test-kernel.bin
TEST_KERNEL_CXXFLAGS := -march=armv4 -marm -mfloat-abi=soft -std=c++20 -O2 \
  -ffreestanding -fno-exceptions -fno-rtti -nostdlib -fno-stack-protector \
  -fno-unwind-tables -fno-asynchronous-unwind-tables -fno-threadsafe-statics \
  -fPIE -fvisibility=hidden -mno-unaligned-access -fno-builtin \
  -Wall -Wextra -Werror -I.
TEST_KERNEL_OBJS := $(TEST_KERNEL_OUT)/entry.o $(TEST_KERNEL_OUT)/report.o $(TEST_KERNEL_OUT)/body.o

test-kernel: $(TEST_KERNEL)

$(TEST_KERNEL_OUT)/body.bin: tests/kernel/generate-body
	@mkdir -p $(dir $@)
	tests/kernel/generate-body $@

$(TEST_KERNEL_OUT)/entry.o: tests/kernel/entry.S tests/kernel/psr.h
	@mkdir -p $(dir $@)
	$(AS_ARM) -march=armv4 -marm -x assembler-with-cpp -I. -c $< -o $@

$(TEST_KERNEL_OUT)/body.o: tests/kernel/body.S $(TEST_KERNEL_OUT)/body.bin
	$(AS_ARM) -march=armv4 -marm -x assembler-with-cpp -DBODY_FILE='"$(TEST_KERNEL_OUT)/body.bin"' -c $< -o $@

$(TEST_KERNEL_OUT)/report.o: tests/kernel/report.cpp tests/kernel/semihosting.h tests/kernel/line.h
	@mkdir -p $(dir $@)
	$(CXX_ARM) $(TEST_KERNEL_CXXFLAGS) -c $< -o $@

# Linking without libgcc proves that the kernel calls no helper routine
# (whose ARMv5 returns would not run on ARMv4).
$(TEST_KERNEL_OUT)/test-kernel.elf: $(TEST_KERNEL_OBJS) tests/kernel/kernel.ld
	$(CXX_ARM) -nostdlib -nostartfiles -static -Wl,--no-warn-rwx-segments \
	  -T tests/kernel/kernel.ld -o $@ $(TEST_KERNEL_OBJS)

$(TEST_KERNEL): $(TEST_KERNEL_OUT)/test-kernel.elf tests/kernel/seal-kernel
	$(CROSS)objcopy -O binary $< $@.unsealed
	tests/kernel/seal-kernel $@.unsealed $@
	@rm -f $@.unsealed
