#!/usr/bin/python3
"""Runs the image's own decoder objects on an emulated ARMv4 processor.

Links tests/host/xz_arm_main.cpp with the cross-built decoder, heap and
string objects (no libgcc: the link fails if they call into it), then has
QEMU decode streams made by the xz command on an integratorcp with an
SA-1100, one QEMU run per case. Exits 77 (skipped) when the cross build or
QEMU is missing.

usage: xz_arm_test.py SOURCE_DIR ARM_BUILD_DIR WORK_DIR ARM_CODE
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

IMAGE_OBJECTS = ["xz/xz_decoder.o", "xz/lzma2_decoder.o", "xz/bcj_arm.o", "xz/xz_crc32.o",
                 "decompressor/heap.o", "runtime/string.o"]
FLAGS = ["-ffreestanding", "-fno-exceptions", "-fno-rtti", "-nostdlib", "-fno-stack-protector",
         "-fno-short-enums", "-mfloat-abi=soft", "-O2", "-mno-unaligned-access", "-std=c++20",
         "-march=armv4", "-marm", "-fPIC", "-Wall", "-Wextra", "-Werror"]
RESULT = {"stream_end": 1, "data_error": 7, "buffer_error": 8}


def main():
    source, arm_build, work, arm_code = sys.argv[1:5]
    objects = [os.path.join(arm_build, o) for o in IMAGE_OBJECTS]
    tools = ["arm-none-eabi-g++", "qemu-system-arm", "xz"]
    missing = [o for o in objects if not os.path.exists(o)]
    missing += [t for t in tools if shutil.which(t) is None]
    if missing or not os.path.exists(arm_code):
        print("skipped: missing", " ".join(missing) or arm_code)
        return 77
    os.makedirs(work, exist_ok=True)
    here = os.path.join(source, "tests", "host")
    include = ["-I" + source, "-I" + os.path.join(source, "include")]
    elf = os.path.join(work, "xz_arm.elf")
    subprocess.run(["arm-none-eabi-g++", *FLAGS, *include, "-c",
                    os.path.join(here, "xz_arm_main.cpp"), "-o",
                    os.path.join(work, "xz_arm_main.o")], check=True)
    subprocess.run(["arm-none-eabi-gcc", "-march=armv4", "-marm", "-c",
                    os.path.join(here, "xz_arm_entry.S"), "-o",
                    os.path.join(work, "xz_arm_entry.o")], check=True)
    subprocess.run(["arm-none-eabi-g++", "-nostdlib", "-nostartfiles", "-static",
                    "-Wl,--no-warn-rwx-segments", "-T", os.path.join(here, "xz_arm.ld"),
                    "-o", elf, os.path.join(work, "xz_arm_entry.o"),
                    os.path.join(work, "xz_arm_main.o"), *objects], check=True)

    with open(arm_code, "rb") as f:
        data = f.read(1 << 20)

    def xz(*options, content=data):
        return subprocess.run(["xz", "--format=xz", "-T1", "-c", *options], input=content,
                              stdout=subprocess.PIPE, check=True).stdout

    payload = xz("--check=crc32", "--arm", "--lzma2=preset=9,dict=32MiB")
    blocks = xz("--check=none", "--block-size=100001", "--arm", "--lzma2=preset=6")
    # Flip the last byte of the block check, just before the index, whose
    # size the footer gives.
    index_size = (struct.unpack("<I", payload[-8:-4])[0] + 1) * 4
    bad_check = bytearray(payload)
    bad_check[-12 - index_size - 1] ^= 1
    size_word = struct.pack("<I", len(data))
    cases = [
        ("payload, exact bound", payload + size_word, len(data), "stream_end"),
        ("payload, bound one short", payload + size_word, len(data) - 1, "buffer_error"),
        ("payload, no bound", payload + size_word, 0xFFFFFFFF, "stream_end"),
        ("several blocks, no check", blocks, len(data), "stream_end"),
        ("truncated", payload[:len(payload) // 2], len(data), "buffer_error"),
        ("damaged check", bytes(bad_check), len(data), "data_error"),
    ]
    failures = 0
    for name, stream, bound, expected in cases:
        record = struct.pack("<6I", 0x4354585A, len(stream), bound, RESULT[expected], len(data),
                             zlib.crc32(data))
        case_file = os.path.join(work, "case.bin")
        stream_file = os.path.join(work, "stream.xz")
        with open(case_file, "wb") as f:
            f.write(record)
        with open(stream_file, "wb") as f:
            f.write(stream)
        start = time.monotonic()
        run = subprocess.run(
            ["timeout", "120", "qemu-system-arm", "-M", "integratorcp", "-m", "128M", "-cpu",
             "sa1100", "-nographic", "-nic", "none", "-audiodev", "none,id=snd0",
             "-semihosting", "-kernel", elf,
             "-device", f"loader,file={case_file},addr=0x700000,force-raw=on",
             "-device", f"loader,file={stream_file},addr=0x800000,force-raw=on"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        took = time.monotonic() - start
        ok = run.returncode == 0
        failures += not ok
        said = " ".join(l for l in run.stdout.splitlines() if l.startswith("xz_arm:"))
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {took:.2f} s; {said or run.stdout.strip()}")
    print(f"{len(cases) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
