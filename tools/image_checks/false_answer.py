"""After the device-tree walk answers false, validate_ram_start returns the
candidate it was given and calls nothing."""
from .arm_instructions import COND_AL, MASK, branch_target, rotated_immediate, word_at
from .elf import function_at
from .faults import fail

# What validate_ram_start's registers hold as far as the check can tell:
# an int, ("entry", r) for register r as the function was entered with,
# ("sp", offset) for the entry stack pointer plus offset, or None.
CANDIDATE, RETURN_ADDRESS = ("entry", 0), ("entry", 14)
UNKNOWN_FLAGS = (None, None, None, None)
NO_PC = object()


class Shape(Exception):
    """validate_ram_start does something that the check does not follow."""


class Way:
    """One way through validate_ram_start: registers, flags (N, Z, C, V),
    stack words by offset from the entry stack pointer, and whether the
    walk has been called and answered false."""

    def __init__(self, regs, flags, stack, walked):
        self.regs, self.flags, self.stack, self.walked = regs, flags, stack, walked

    def copy(self):
        return Way(list(self.regs), self.flags, dict(self.stack), self.walked)

    def key(self, address):
        return address, self.walked, tuple(self.regs), self.flags, tuple(sorted(self.stack.items()))

    def read(self, r, address):
        return address + 8 if r == 15 else self.regs[r]


def stack_offset(value):
    return value[1] if isinstance(value, tuple) and value[0] == "sp" else None


def plus(value, delta):
    if isinstance(value, int) and isinstance(delta, int):
        return (value + delta) & MASK
    if stack_offset(value) is not None and isinstance(delta, int):
        return ("sp", value[1] + delta)
    return None


def condition(cond, flags):
    """Whether condition cond holds under flags, None when they do not tell."""
    if cond == COND_AL:
        return True
    n, z, c, v = flags
    known = dict(n=n, z=z, c=c, v=v)
    needs = ["z", "z", "c", "c", "n", "n", "v", "v", "cz", "cz", "nv", "nv", "znv", "znv"][cond]
    if any(known[f] is None for f in needs):
        return None
    return bool([z, not z, c, not c, n, not n, v, not v, c and not z, not c or z, n == v, n != v,
                 not z and n == v, z or n != v][cond])


def data_processing(insn, way, address):
    opcode, rn, rd = (insn >> 21) & 15, (insn >> 16) & 15, (insn >> 12) & 15
    a = way.read(rn, address)
    if insn & (1 << 25):
        b = rotated_immediate(insn)
    elif insn & 0xff0 == 0:
        b = way.read(insn & 15, address)
    else:
        b = None  # shifted: not followed
    both = isinstance(a, int) and isinstance(b, int)
    result = None
    if opcode == 13:
        result = b
    elif opcode == 15 and isinstance(b, int):
        result = ~b & MASK
    elif opcode in (2, 4, 10, 11) and isinstance(b, int):
        result = plus(a, b if opcode in (4, 11) else -b)
    elif opcode == 3 and both:
        result = (b - a) & MASK
    elif both and opcode in (0, 1, 8, 9, 12, 14):
        result = {0: a & b, 8: a & b, 1: a ^ b, 9: a ^ b, 12: a | b, 14: a & ~b & MASK}[opcode]
    if insn & (1 << 20):
        n, z, c, v = way.flags
        if not isinstance(result, int) or (opcode not in (13, 15) and not both):
            way.flags = UNKNOWN_FLAGS
        elif opcode in (2, 10):
            way.flags = (result >> 31, result == 0, a >= b, ((a ^ b) & (a ^ result)) >> 31)
        elif opcode == 3:
            way.flags = (result >> 31, result == 0, b >= a, ((b ^ a) & (b ^ result)) >> 31)
        elif opcode in (4, 11):
            way.flags = (result >> 31, result == 0, a + b > MASK, (~(a ^ b) & (a ^ result) & MASK) >> 31)
        else:
            if insn & (1 << 25) and insn & 0xf00:
                c = rotated_immediate(insn) >> 31
            way.flags = (result >> 31, result == 0, c, v)
    if (insn >> 23) & 3 == 2:
        return NO_PC
    if rd == 15:
        if insn & (1 << 20):
            raise Shape("returns from an exception")
        return result
    way.regs[rd] = result
    return NO_PC


def single_transfer(insn, way, address):
    load, byte, pre, up, back = (bool(insn & (1 << bit)) for bit in (20, 22, 24, 23, 21))
    rn, rd = (insn >> 16) & 15, (insn >> 12) & 15
    if not insn & (1 << 25):
        offset = insn & 0xfff
    elif insn & 0xff0 == 0:
        offset = way.read(insn & 15, address)
    else:
        offset = None
    delta = offset if not isinstance(offset, int) or up else -offset
    base = way.read(rn, address)
    slot = stack_offset(plus(base, delta) if pre else base)
    if load:
        value = way.stack.get(slot) if slot is not None and not byte else None
    elif slot is not None:
        way.stack[slot & ~3] = None if byte else way.read(rd, address)
    else:
        way.stack.clear()  # may be any stack word
    if (back or not pre) and rn != 15:
        way.regs[rn] = plus(base, delta)
    if not load:
        return NO_PC
    if rd == 15:
        return value
    way.regs[rd] = value
    return NO_PC


def block_transfer(insn, way, address):
    pre, up, user, back, load = (bool(insn & (1 << bit)) for bit in (24, 23, 22, 21, 20))
    if user:
        raise Shape("transfers user-mode registers")
    rn = (insn >> 16) & 15
    listed = [r for r in range(16) if insn >> r & 1]
    base = way.read(rn, address)
    start = stack_offset(base)
    if start is not None:
        start += (4 if pre else 0) if up else (-4 * len(listed) + (0 if pre else 4))
    slots = {r: None if start is None else start + 4 * i for i, r in enumerate(listed)}
    if not load:
        if start is None:
            way.stack.clear()
        for r in listed:
            if start is not None:
                way.stack[slots[r]] = way.read(r, address)
    if back:
        way.regs[rn] = plus(base, 4 * len(listed) if up else -4 * len(listed))
    if not load:
        return NO_PC
    for r in listed:
        if r != 15:
            way.regs[r] = way.stack.get(slots[r])
    return way.stack.get(slots[15]) if 15 in listed else NO_PC


def ram_start_step(data, syms, address, way):
    """The ways on from the instruction at address: [(address, Way)], empty
    when the function returns."""
    if not 0 <= address <= len(data) - 4:
        raise Shape("leaves the image")
    insn = word_at(data, address)
    if insn >> 28 == 0xf:
        raise Shape(f"{insn:08x} is no instruction the check follows")
    holds = condition(insn >> 28, way.flags)
    if holds is None and way.walked:
        raise Shape("decides on what the walk's false answer does not tell")
    if holds is False:
        return [(address + 4, way)]
    skipped = [(address + 4, way)] if holds is None else []
    way = way.copy()
    kind = (insn >> 25) & 7
    if kind == 5:
        target = branch_target(address, insn)
        if not insn & (1 << 24):
            return skipped + [(target, way)]
        callee = function_at(syms, target)
        if way.walked:
            raise Shape(f"calls {callee} after the walk answered false")
        if target != syms["device_tree_is_readable"][0]:
            raise Shape(f"calls {callee} before it walks the tree")
        # The walk may write below the stack pointer, and through any
        # pointer into the frame it is given.
        sp = stack_offset(way.regs[13])
        given = any(stack_offset(way.regs[r]) is not None for r in (0, 1, 2, 3))
        way.stack = {o: v for o, v in way.stack.items() if sp is not None and o >= sp and not given}
        way.walked = True
        way.regs[0] = 0  # false
        for r in (1, 2, 3, 12, 14):
            way.regs[r] = None
        way.flags = UNKNOWN_FLAGS
        return skipped + [(address + 4, way)]
    if kind == 4:
        pc = block_transfer(insn, way, address)
    elif kind == 2 or (kind == 3 and not insn & 0x10):
        pc = single_transfer(insn, way, address)
    elif kind in (0, 1) and not (kind == 0 and insn & 0x90 == 0x90) \
            and not ((insn >> 23) & 3 == 2 and not insn & (1 << 20)):
        pc = data_processing(insn, way, address)
    else:
        raise Shape(f"{insn:08x} is no instruction the check follows")
    if pc is NO_PC:
        return skipped + [(address + 4, way)]
    if pc != RETURN_ADDRESS:
        raise Shape("jumps where the check cannot follow")
    if way.walked and (way.regs[0] != CANDIDATE or way.regs[13] != ("sp", 0)):
        raise Shape("returns something other than the candidate after the walk answered false")
    return skipped


def check_false_answer(data, syms):
    """On every way through validate_ram_start the first call is the
    device-tree walk, and after it answers false (r0 = 0) the function
    returns the candidate it was given without calling anything: followed
    instruction by instruction from the entry, forking where the flags are
    not known before the walk; after it, the way may depend only on the
    answer. Anything the check cannot follow is a fault."""
    entry = syms["validate_ram_start"][0]
    regs = [("entry", r) for r in range(16)]
    regs[13] = ("sp", 0)
    todo, seen, walks = [(entry, Way(regs, UNKNOWN_FLAGS, {}, False))], set(), 0
    address = entry
    try:
        while todo:
            address, way = todo.pop()
            if way.walked:
                walks += 1
                followed = set()
                nexts = [(address, way)]
                while nexts:
                    (address, way), = nexts
                    if way.key(address) in followed or len(followed) > 1000:
                        raise Shape("does not return after the walk answered false")
                    followed.add(way.key(address))
                    nexts = ram_start_step(data, syms, address, way)
                continue
            if way.key(address) in seen:
                continue
            seen.add(way.key(address))
            if len(seen) > 10000:
                raise Shape("has more ways than the check follows")
            todo += ram_start_step(data, syms, address, way)
    except Shape as shape:
        fail(f"validate_ram_start at {address:#x} {shape}")
        return
    if not walks:
        fail("validate_ram_start never walks the tree")
