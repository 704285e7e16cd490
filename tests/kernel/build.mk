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

# The recipe of every kernel made from these objects (the bench's too):
# links the target's objects into KERNEL.elf beside KERNEL.bin and seals the
# binary. Linking without libgcc proves that the kernel calls no helper
# routine (whose ARMv5 returns would not run on ARMv4).
define link_and_seal_kernel
$(CXX_ARM) -nostdlib -nostartfiles -static -Wl,--no-warn-rwx-segments \
  -T tests/kernel/kernel.ld -o $(@:.bin=.elf) $(filter %.o,$^)
$(CROSS)objcopy -O binary $(@:.bin=.elf) $@.unsealed
tests/kernel/seal-kernel $@.unsealed $@
@rm -f $@.unsealed
endef

$(TEST_KERNEL): $(TEST_KERNEL_OBJS) tests/kernel/kernel.ld tests/kernel/seal-kernel
	$(link_and_seal_kernel)
