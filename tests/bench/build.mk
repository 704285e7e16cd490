# A kernel-like payload for the decode-cost figures of `boot-test time`: the
# test kernel's entry and report code before 8 MiB of generated ARM code of
# another seed than the bundled kernel's (xz packs it about 3.7 to 1).
BENCH_OUT := $(ARM)/tests/bench
BENCH_KERNEL := $(BENCH_OUT)/kernel-like.bin
BENCH_KERNEL_OBJS := $(ARM)/tests/kernel/entry.o $(ARM)/tests/kernel/report.o $(BENCH_OUT)/body.o

.PHONY: bench-kernel
all: bench-kernel
bench-kernel: $(BENCH_KERNEL)

$(BENCH_OUT)/body.bin: tests/kernel/generate-body
	@mkdir -p $(dir $@)
	tests/kernel/generate-body $@ 8 0x2B0D

$(BENCH_OUT)/body.o: tests/kernel/body.S $(BENCH_OUT)/body.bin
	$(AS_ARM) -march=armv4 -marm -x assembler-with-cpp -DBODY_FILE='"$(BENCH_OUT)/body.bin"' -c $< -o $@

$(BENCH_KERNEL): $(BENCH_KERNEL_OBJS) tests/kernel/kernel.ld tests/kernel/seal-kernel
	$(link_and_seal_kernel)
