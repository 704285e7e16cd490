#!/usr/bin/python3
"""Checks the cross-built RAM-start check object and the tree walk it runs
first for what would break them before the global offset table is fixed up
and BSS is cleared: data of their own, loads through GOT entries, and calls
outside the routines each may use (or into libgcc).

usage: ram_start_check_object.py RAM_START_CHECK.o DEVICE_TREE_CHECK.o"""
import os
import re
import subprocess
import sys

ALLOWED_UNDEFINED = [
    {"device_tree_is_readable", "fdt_path_offset", "fdt_getprop", "fdt_next_node", "strcmp",
     "_GLOBAL_OFFSET_TABLE_"},
    {"_GLOBAL_OFFSET_TABLE_"},  # the walk calls nothing
]
# Relocations that stay relative to the code: calls and PC-relative literals.
ALLOWED_RELOCATIONS = {"R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_REL32"}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def check(obj, allowed_undefined):
    faults = []
    undefined = set(run("arm-none-eabi-nm", "-u", obj).split()) - {"U"}
    for name in sorted(undefined - allowed_undefined):
        faults.append(f"calls {name}")
    for line in run("arm-none-eabi-readelf", "-r", "-W", obj).splitlines():
        m = re.match(r"^[0-9a-f]+\s+[0-9a-f]+\s+(R_ARM_\w+)\s+\S+\s+(\S+)", line)
        if m and m.group(1) not in ALLOWED_RELOCATIONS:
            faults.append(f"relocation {m.group(1)} against {m.group(2)}")
    for line in run("arm-none-eabi-readelf", "-S", "-W", obj).splitlines():
        m = re.search(r"\]\s+(\.(?:data|bss|got|init_array)\S*)\s+\S+\s+\S+\s+\S+\s+([0-9a-f]+)",
                      line)
        if m and int(m.group(2), 16) != 0:
            faults.append(f"section {m.group(1)} of 0x{m.group(2)} bytes")
    for fault in faults:
        print(f"{obj}: {fault}")
    return faults


def main():
    objects = sys.argv[1:]
    for obj in objects:
        if not os.path.exists(obj):
            print(f"{obj} not built; run make image-objects")
            return 77
    faults = [f for obj, allowed in zip(objects, ALLOWED_UNDEFINED) for f in check(obj, allowed)]
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
