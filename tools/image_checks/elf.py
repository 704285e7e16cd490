"""Reading the linked image's ELF file with the cross binutils: symbols,
sections, what its code addresses hold, and which function holds an
address."""
import bisect
import os
import re
import subprocess

CROSS = os.environ.get("CROSS", "arm-none-eabi-")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def symbols(elf):
    table = {}
    for line in run(CROSS + "readelf", "-W", "-s", elf).splitlines():
        parts = line.split()
        if len(parts) >= 8 and re.fullmatch(r"\d+:", parts[0]):
            value, size, kind = int(parts[1], 16), int(parts[2]), parts[3]
            name = parts[7]
            if name.startswith("$"):
                continue
            table.setdefault(name, (value, size, kind, parts[6]))
    return table


def sections(elf):
    found = {}
    for line in run(CROSS + "readelf", "-W", "-S", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)", line)
        if m:
            found[m.group(1)] = (int(m.group(3), 16), int(m.group(5), 16), m.group(2))
    return found


def code_map(elf):
    """What an address of the executable sections holds, by their mapping
    symbols: a function giving "a" (ARM code), "t" (Thumb code), "d" (data)
    or None (no code section, or before its first mapping symbol)."""
    spans = {}
    for line in run(CROSS + "readelf", "-W", "-S", elf).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+\S+\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S+)",
                     line)
        if m and "X" in m.group(4):
            spans[m.group(1)] = (int(m.group(2), 16), int(m.group(2), 16) + int(m.group(3), 16))
    marks = []
    for line in run(CROSS + "readelf", "-W", "-s", elf).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[6] in spans and re.fullmatch(r"\$[adt](\..*)?", parts[7]):
            marks.append((int(parts[1], 16), parts[7][1]))
    # At one address the later symbol counts: the region of the earlier is empty.
    marks.sort(key=lambda mark: mark[0])
    starts = [address for address, _ in marks]

    def kind(address):
        span = next(((lo, hi) for lo, hi in spans.values() if lo <= address < hi), None)
        i = bisect.bisect_right(starts, address) - 1
        if span is None or address % 4 or i < 0 or starts[i] < span[0]:
            return None
        return marks[i][1]
    return kind


def function_at(syms, address):
    span = function_span(syms, address)
    return span[0] if span else f"{address:#x}"


def function_span(syms, address):
    """(name, start, end) of the function that holds address, else None."""
    for name, (value, size, kind, _) in syms.items():
        if kind == "FUNC" and value <= address < value + max(size, 4):
            return name, value, value + max(size, 4)
    return None
