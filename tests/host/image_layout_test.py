#!/usr/bin/python3
"""The built image against the layout loaders read, and the build's refusal
of images that would need run-time relocation or ARMv4-unsafe helpers.

  image_layout_test.py REPO
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

repo = os.path.abspath(sys.argv[1])
arm = os.path.join(repo, "build", "arm")
make_image = os.path.join(repo, "tools", "make-image")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def nm(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise KeyError(name)


def build(kernel, out, env=None):
    return subprocess.run([make_image, kernel, out], capture_output=True, text=True, env=env)


def good_image(tmp):
    kernel = os.path.join(tmp, "kernel.bin")
    # Word-structured content with ARM branch-and-link words in it.
    words = [(0xeb000000 | (i * 2654435761 & 0xffffff)) if i % 5 == 0 else (i * 40503) & 0xffffffff
             for i in range(75001)]
    with open(kernel, "wb") as f:
        f.write(struct.pack("<%dI" % len(words), *words) + b"tail")
    out = os.path.join(tmp, "image")
    r = build(kernel, out)
    check(r.returncode == 0, "make-image failed: " + r.stderr)
    if r.returncode:
        return
    data = open(out, "rb").read()
    elf = out + ".elf"
    word = lambda off: struct.unpack_from("<I", data, off)[0]
    size = os.path.getsize(kernel)
    check(data[:2] == b"MZ", "no MZ signature")
    check(word(0x20) == 0xea0003f6, "boot_entry does not branch to 0x1000")
    check(word(0x24) == 0x016f2818 and word(0x28) == 0, "boot_image_header magic or load address")
    check(word(0x2c) == len(data) and len(data) % 0x200 == 0, "end address is not the file length")
    check(data[0x40:0x44] == b"PE\0\0", "no PE signature at e_lfanew")
    check(word(0x68) == nm(elf, "uefi_image_entry") and word(0x68) % 2 == 0, "entry point")
    table = word(0x38)
    check(data[table:table + 8] == struct.pack("<I", 6) + b"MQTB", "boot_image_table")
    psw = word(table + 8)
    check(word(psw) == size, "payload_size_word")
    check(data[nm(elf, "payload_start"):nm(elf, "payload_start") + 6] == b"\xfd7zXZ\0", "payload stream magic")
    got = nm(elf, "__got_start")
    check(got == word(0x70) and got % 0x1000 == 0, "global_offset_table at the data section start")
    check(word(0x70) + word(0x60) >= nm(elf, "__heap_end"), "data section memory covers BSS, stack and heap")
    check(word(0x90) == word(0x70) + word(0x60), "SizeOfImage")
    # Each GOT word is the link address of an object of the image.
    for off in range(got, nm(elf, "__got_end"), 4):
        check(0 < word(off) < nm(elf, "__heap_end"), f"GOT word at {off:#x}")
    # --stream puts the given bytes in unchanged.
    raw = os.path.join(tmp, "raw.xz")
    with open(raw, "wb") as f:
        f.write(b"not an xz stream")
    r = subprocess.run([make_image, "--stream", raw, kernel, out + ".raw"], capture_output=True, text=True)
    check(r.returncode == 0, "make-image --stream failed: " + r.stderr)
    if r.returncode == 0:
        d2 = open(out + ".raw", "rb").read()
        start = nm(out + ".raw.elf", "payload_start")
        check(d2[start:start + 16] == b"not an xz stream", "--stream payload bytes")


def bad_image(tmp, source, expect, member="putc", march="armv4"):
    """Rebuilds the archive with the object MEMBER (decompressor/putc.o
    unless told otherwise) replaced by SOURCE built for MARCH."""
    fake = os.path.join(tmp, "arm")
    os.makedirs(fake, exist_ok=True)
    shutil.copy(os.path.join(arm, "quarn.a"), os.path.join(fake, "quarn.a"))
    shutil.copy(os.path.join(arm, "v4-objects.txt"), os.path.join(fake, "v4-objects.txt"))
    if not os.path.exists(os.path.join(fake, "libfdt")):
        os.symlink(os.path.join(arm, "libfdt"), os.path.join(fake, "libfdt"))
    src = os.path.join(tmp, member + ".cpp")
    obj = os.path.join(tmp, member + ".o")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run(["arm-none-eabi-g++", "-march=" + march, "-marm", "-fPIC", "-O2", "-ffreestanding",
                    "-fno-exceptions", "-fno-rtti", "-fno-short-enums", "-c", src, "-o", obj], check=True)
    subprocess.run(["arm-none-eabi-ar", "r", os.path.join(fake, "quarn.a"), obj], check=True)
    kernel = os.path.join(tmp, "small")
    with open(kernel, "wb") as f:
        f.write(bytes(range(256)) * 64)
    r = build(kernel, os.path.join(tmp, "bad"), dict(os.environ, QUARN_ARM_BUILD=fake))
    check(r.returncode != 0 and expect in r.stderr, f"a bad image was accepted ({expect}): {r.stderr}")


def main():
    if not os.path.exists(os.path.join(arm, "quarn.a")):
        print("cross build missing: run make first")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        good_image(tmp)
    putc_head = ('namespace quarn { void decompressor_puts(const char* t); }\n'
                 'void quarn::decompressor_puts(const char* t) { while (*t) decompressor_putc(*t++); }\n')
    with tempfile.TemporaryDirectory() as tmp:
        # A table of pointers holds link addresses that nothing relocates.
        bad_image(tmp, 'extern "C" void decompressor_putc(int c);\n'
                       'static const char* const names[] = {"a", "b"};\n'
                       'extern "C" const char* volatile sink;\nconst char* volatile sink;\n'
                       'extern "C" void decompressor_putc(int c) { sink = names[c & 1]; }\n' + putc_head,
                  "would need fixing up")
    with tempfile.TemporaryDirectory() as tmp:
        # Division in ARMv4 code calls libgcc, whose routines return with bx.
        bad_image(tmp, 'extern "C" void decompressor_putc(int c);\n'
                       'extern "C" volatile unsigned sink;\nvolatile unsigned sink;\n'
                       'extern "C" void decompressor_putc(int c) { sink = 1000u / (unsigned)c; }\n' + putc_head,
                  "compiler helper")
    with tempfile.TemporaryDirectory() as tmp:
        # A tree walk built for ARMv5 returns with bx, on the RAM-start
        # check's way, where the ARMv4 rows cannot execute it.
        bad_image(tmp, 'extern "C" bool device_tree_is_readable(const void* t, unsigned n) {\n'
                       '    return t != nullptr && n != 0;\n}\n',
                  "which ARMv4 lacks, on the RAM-start check's way", member="device_tree_check", march="armv5te")
    print(f"{'0 failed' if not failures else str(len(failures)) + ' failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
