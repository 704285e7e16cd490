#!/usr/bin/python3
"""Checks the EFI stub's ARM objects for what would break a stub that runs
where the firmware loaded it, unrelocated, before the decompressor clears BSS:

- no BSS contents (zero-initialised globals belong in .data);
- no relocation through the global offset table and no absolute address
  (R_ARM_ABS32) in any section the image loads: no initialised pointer;
- no constructors (.init_array);
- in every object but the page allocator's (memory.o), no division
  routine or instruction. The page allocator may divide, through the
  runtime's routines.

Usage: efi_stub_objects_check.py REPO BUILD_ARM. Checks the objects of
efi_stub/*.cpp that the cross build made; exits 77 (skipped) when it made none.
"""
import pathlib
import re
import subprocess
import sys

CROSS = "arm-none-eabi-"
# The objects that may divide.
MAY_DIVIDE = {"memory"}
DIVISION_SYMBOL = re.compile(r"^__aeabi_.*div|^__.*div[sd]i3|^__aeabi_l|^__aeabi_ul")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def check(obj, no_division):
    problems = []
    for line in run(CROSS + "readelf", "-S", "-W", str(obj)).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+\S+\s+\S+\s+(\S+)", line)
        if not m:
            continue
        name, kind, size = m.group(1), m.group(2), int(m.group(3), 16)
        if (kind == "NOBITS" or name.startswith(".bss")) and size:
            problems.append(f"{name}: {size} bytes of BSS")
        if name.startswith((".init_array", ".ctors")):
            problems.append(f"{name}: global constructor")
    section = None
    for line in run(CROSS + "readelf", "-r", "-W", str(obj)).splitlines():
        m = re.match(r"Relocation section '\.rel(\S*)'", line)
        if m:
            section = m.group(1)
            continue
        fields = line.split()
        if len(fields) < 3 or not fields[2].startswith("R_ARM_"):
            continue
        if section.startswith(".debug") or section.startswith(".ARM.attributes"):
            continue
        if "GOT" in fields[2] or fields[2] == "R_ARM_ABS32":
            problems.append(f"{section}: {fields[2]} {fields[-1]}")
    if not no_division:
        return problems
    for line in run(CROSS + "nm", "-u", str(obj)).splitlines():
        symbol = line.split()[-1]
        if DIVISION_SYMBOL.search(symbol):
            problems.append(f"calls {symbol}")
    for line in run(CROSS + "objdump", "-d", str(obj)).splitlines():
        if re.search(r"\t[su]div", line):
            problems.append(f"division instruction: {line.strip()}")
    return problems


def main():
    repo, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    sources = sorted((repo / "efi_stub").glob("*.cpp"))
    objects = [build / "efi_stub" / (s.stem + ".o") for s in sources]
    objects = [o for o in objects if o.exists()]
    if not objects:
        print("the stub's objects are not built")
        return 77
    failed = False
    for obj in objects:
        for problem in check(obj, obj.stem not in MAY_DIVIDE):
            print(f"{obj.name}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
