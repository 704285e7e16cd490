"""What runs on every CPU of the table holds only ARMv4: the objects built
for ARMv4, and the RAM-start check's way through libfdt."""
import re

from .arm_instructions import (
    COND_AL, COND_NE, armv4_fault, branch_target, keeps_flags, pc_write, rotated_immediate, word_at,
    written_registers)
from .elf import CROSS, function_at, function_span, run
from .faults import fail

# The RAM-start check runs on every CPU of the table, libfdt with it, so its
# way must hold only instructions that SA-1100 and SA-1110 execute as ARMv4
# defines them: ARM state, no Thumb, no coprocessor. The one exception is
# the BX return of the refusal of a tree that is not 8-byte aligned
# (-FDT_ERR_ALIGNMENT) in libfdt's header probe, which only the probe's
# alignment test of the tree it was given leads to; the device-tree walk
# refuses such a tree before any libfdt call.
ALIGNMENT_PROBE = "fdt_ro_probe_"
BX_LR = 0xe12fff1e
ALIGNMENT_TEST = 0xe3100007     # tst r0, #7
ALIGNMENT_REFUSAL = 0xe3e00012  # mvn r0, #18


def check_v4_objects(listing, archive):
    """The objects built for ARMv4, which the listing names, call no
    compiler helper of libgcc and hold only what armv4_fault allows."""
    libgcc = run(CROSS + "gcc", "-print-libgcc-file-name").strip()
    helpers = set()
    for line in run(CROSS + "nm", "--defined-only", libgcc).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWw":
            helpers.add(parts[2])
    names = set(open(listing).read().split())
    for line in run(CROSS + "nm", "-u", "-A", archive).splitlines():
        # archive:member:         U symbol
        m = re.match(r"[^:]+:([^:]+):\s+U\s+(\S+)", line)
        if not m:
            continue
        member, sym = m.groups()
        if member in names and sym in helpers:
            fail(f"{member} calls the compiler helper {sym}, which ARMv4 code cannot use")
    # The instructions of each, as objdump tells them from the literals by
    # the mapping symbols: the same rule as on the RAM-start check's way.
    dump = run(CROSS + "objdump", "-d", archive)
    for block in re.split(r"\n(?=\S+\.o:)", dump):
        head = block.split(":", 1)[0].strip()
        if head in names and not head.endswith(("head.o", "cache.o", "hyp_stub.o", "image_header.o")):
            function = "?"
            for line in block.splitlines():
                m = re.match(r"[0-9a-f]+ <(\S+)>:$", line)
                if m:
                    function = m.group(1)
                m = re.match(r"\s+([0-9a-f]+):\s+([0-9a-f]{8})\s+\w", line)
                why = m and armv4_fault(int(m.group(2), 16))
                if why:
                    fail(f"{head}: {function} at {int(m.group(1), 16):#x}: {m.group(2)} is {why}")
                    break


def jump_table(data, address):
    """The bound N when the instruction at address is the jump of a table of
    branches, `cmp rX, #N` then `addls pc, pc, rX, lsl #2`, else None."""
    insn, before = word_at(data, address), word_at(data, address - 4)
    if insn & 0xfffffff0 != 0x908ff100 or before & 0xfff0f000 != 0xe3500000 or (before >> 16) & 15 != insn & 15:
        return None
    return rotated_immediate(before)


def successors(data, syms, address):
    """[(how, to)] where the instruction at address can go next, how being
    "branch", "next", "call" (its return is the called code's business) or
    "return"; for a jump the walk cannot follow, what it is."""
    insn = word_at(data, address)
    after = [("next", address + 4)] if insn >> 28 != COND_AL else []
    target = branch_target(address, insn)
    if target is not None:
        return [("call" if insn & (1 << 24) else "branch", target)] + after
    bound = jump_table(data, address)
    if bound is not None:
        span = function_span(syms, address)
        if span is None or address + 8 + 4 * bound >= span[2]:
            return f"a jump table whose bound {bound:#x} runs it past the end of its function"
        return [("next", address + 4)] + [("branch", address + 8 + 4 * i) for i in range(bound + 1)]
    leaves = pc_write(insn)
    if leaves == "computed":
        return "a computed jump"
    return [("return", None)] + after if leaves == "return" else [("next", address + 4)]


def armv4_way(data, syms, kind_at, root):
    """Every instruction that running from root can reach, with the ways
    into each, {address: {(from, "branch" | "next")}}, and {address: what}
    for the places the walk cannot go on from. A call goes on after itself
    only once the called code (followed from its entry) can return."""
    preds, stops = {root: set()}, {}
    seen, todo = {(root, root)}, [(root, root)]
    calls, returning = {}, set()

    def reach(to, source, how, entry):
        preds.setdefault(to, set()).add((source, how))
        if (to, entry) not in seen:
            seen.add((to, entry))
            todo.append((to, entry))
    while todo:
        address, entry = todo.pop()
        what = kind_at(address)
        edges = successors(data, syms, address) if what == "a" \
            else {"d": "data", "t": "Thumb code"}.get(what, "no code")
        if isinstance(edges, str):
            stops[address] = edges
            continue
        for how, to in edges:
            if how == "call":
                reach(to, address, "branch", to)
                calls.setdefault(to, set()).add((address, entry))
                if to in returning:
                    reach(address + 4, address, "next", entry)
            elif how == "return" and entry not in returning:
                returning.add(entry)
                for site, caller in calls.get(entry, ()):
                    reach(site + 4, site, "next", caller)
            elif how != "return":
                reach(to, address, how, entry)
    return preds, stops


def alignment_refusal(data, syms, preds, address):
    """True when the instruction at address is the `bx lr` of libfdt's
    header probe that the way enters only through its alignment test: from
    the probe's entry, which only code outside it leads to, a straight run
    that leaves r0 as the probe was given it, `tst r0, #7`, instructions
    that keep the flags, a `bne` to `mvn r0, #18`, which falls through to
    the bx. Nothing else leads to the bx, the mvn or into the run."""
    start, size = syms[ALIGNMENT_PROBE][:2]
    refusal = address - 4
    if not (start <= refusal and address < start + size):
        return False
    if word_at(data, address) != BX_LR or word_at(data, refusal) != ALIGNMENT_REFUSAL \
            or preds[address] != {(refusal, "next")} or len(preds.get(refusal, ())) != 1:
        return False
    (branch, how), = preds[refusal]
    if how != "branch" or word_at(data, branch) >> 24 != (COND_NE << 4) | 0xa:
        return False
    at, tested = branch, False
    while at > start:
        if preds.get(at) != {(at - 4, "next")}:
            return False
        at -= 4
        insn = word_at(data, at)
        if tested:
            if 0 in written_registers(insn):
                return False
        elif insn == ALIGNMENT_TEST:
            tested = True
        elif not keeps_flags(insn):
            return False
    return at == start and tested and not any(start <= source < start + size for source, _ in preds[start])


def check_armv4_way(data, syms, kind_at, listing):
    """Every instruction that the RAM-start check can run, libfdt's among
    them, is one of ARMv4 or the alignment refusal's BX."""
    preds, stops = armv4_way(data, syms, kind_at, syms["validate_ram_start"][0])
    for address, what in sorted(stops.items()):
        fail(f"the RAM-start check's way reaches {what} at {address:#x} ({function_at(syms, address)}), "
             f"which the check cannot follow")
    for address in sorted(a for a in preds if kind_at(a) == "a"):
        if jump_table(data, address) is not None and preds[address] != {(address - 4, "next")}:
            fail(f"the jump table at {address:#x} ({function_at(syms, address)}) is entered past its bound")
        why = armv4_fault(word_at(data, address))
        if why is None:
            continue
        safe = alignment_refusal(data, syms, preds, address)
        name = function_at(syms, address)
        if listing:
            print(f"{name} {address:#x}: {word_at(data, address):08x} {why}"
                  f"{'  (alignment refusal: the walk lets no unaligned tree through)' if safe else ''}")
        if not safe:
            guard = f" not only through {ALIGNMENT_PROBE}'s alignment test of the tree it was given" \
                if word_at(data, address) == BX_LR else ""
            fail(f"{name} at {address:#x}: {word_at(data, address):08x} is {why}, "
                 f"on the RAM-start check's way{guard}")
