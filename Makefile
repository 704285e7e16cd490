# Cross build of the boot image's code for 32-bit ARM, the test kernel and the
# tests' boot loader. tools/make-image links these objects with a payload.
# Host tests are built by CMake (see CMakeLists.txt); `make test` runs both.

CROSS ?= arm-none-eabi-
CXX_ARM := $(CROSS)g++
AS_ARM := $(CROSS)gcc
AR_ARM := $(CROSS)ar

BUILD ?= build
ARM := $(BUILD)/arm
LIBFDT_DIR := $(ARM)/libfdt

# Every component lists its image sources in a sources.mk of its own:
#   V4_SRCS   C++ run by the decompressor on every CPU (ARMv4, ARM state)
#   V7_SRCS   C++ of the EFI stub (runs only under UEFI, on ARMv7)
#   ASM_SRCS  assembly
V4_SRCS :=
V7_SRCS :=
ASM_SRCS :=
include $(sort $(wildcard */*.mk))

COMMON_FLAGS := -ffreestanding -fno-exceptions -fno-rtti -nostdlib \
  -fno-stack-protector -fno-short-enums -mfloat-abi=soft -O2 \
  -ffunction-sections -fdata-sections -fno-unwind-tables \
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-use-cxa-atexit \
  -mno-unaligned-access -std=c++20 -Wall -Wextra -Werror \
  -Iinclude -I. -Iruntime/libfdt_env -I$(LIBFDT_DIR)/usr/include -DQUARN_IMAGE=1
# Decompressor code: ARMv4 so that it runs on every CPU of the table; -fPIC
# so that globals go through the global offset table the head fixes up.
V4_FLAGS := $(COMMON_FLAGS) -march=armv4 -marm -fPIC
# EFI stub: reaches its globals relative to the program counter.
V7_FLAGS := $(COMMON_FLAGS) -march=armv7-a -marm -fPIE -fvisibility=hidden
ASM_FLAGS := -march=armv7-a -marm -Iinclude -I. -x assembler-with-cpp

V4_OBJS := $(patsubst %.cpp,$(ARM)/%.o,$(V4_SRCS))
V7_OBJS := $(patsubst %.cpp,$(ARM)/%.o,$(V7_SRCS))
ASM_OBJS := $(patsubst %.S,$(ARM)/%.o,$(ASM_SRCS))

.PHONY: all image-objects test-kernel test-bootloader test host clean demo deps
all: image-objects test-kernel test-bootloader

image-objects: $(ARM)/quarn.a $(LIBFDT_DIR)/libfdt.a $(ARM)/v4-objects.txt

$(LIBFDT_DIR)/libfdt.a:
	tools/fetch-libfdt $(LIBFDT_DIR)

$(ARM)/%.o: %.cpp $(LIBFDT_DIR)/libfdt.a
	@mkdir -p $(dir $@)
	$(CXX_ARM) $(if $(filter $<,$(V7_SRCS)),$(V7_FLAGS),$(V4_FLAGS)) $(EXTRA_FLAGS_$(subst /,_,$<)) -MMD -c $< -o $@

$(ARM)/%.o: %.S
	@mkdir -p $(dir $@)
	$(AS_ARM) $(ASM_FLAGS) -MMD -c $< -o $@

$(ARM)/quarn.a: $(V4_OBJS) $(V7_OBJS) $(ASM_OBJS)
	@rm -f $@
	$(AR_ARM) rcs $@ $^

# The list of objects built for ARMv4, which the image check uses to prove
# that no code run on every CPU calls into libgcc.
$(ARM)/v4-objects.txt: $(V4_OBJS) $(ASM_OBJS)
	@printf '%s\n' $(notdir $^) > $@

-include $(shell find $(ARM) -name '*.d' 2>/dev/null)

include $(wildcard tests/*/build.mk)

clean:
	rm -rf $(BUILD)

# Host tests and boot tests, all run by CTest.
HOST := $(BUILD)/host
JOBS ?= $(shell nproc)
host:
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
	cmake --build $(HOST) -j $(JOBS)

test: all host
	ctest --test-dir $(HOST) -j $(JOBS) --output-on-failure
