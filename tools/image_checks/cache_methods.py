"""The CPU table row by row, and that everything run or read after
cache_disable lies in the range that the EFI-stub entry cleans first."""
import struct

from .arm_instructions import branch_target, rotated_immediate, word_at
from .faults import fail

# cpu_cache_method_table as it must be linked, row by row: MIDR id, mask,
# and the on, off and clean methods ("return": the plain return).
CPU_TABLE = [
    (0x41000000, 0xff00f000, "return", "return", "return"),
    (0x41007000, 0xfff8fe00, "return", "return", "return"),
    (0x41807200, 0xffffff00, "mmu_v4_cache_on", "mmu_v4_cache_off", "return"),
    (0x41007400, 0xff00ff00, "mpu_v3_cache_on", "mpu_v3_cache_off", "mpu_v3_cache_clean"),
    (0x41009400, 0xff00ff00, "mpu_v4_cache_on", "mpu_v4_cache_off", "mpu_v4_cache_clean"),
    (0x41069260, 0xff0ffff0, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v5tej_cache_clean"),
    (0x00007000, 0x0000f000, "return", "return", "return"),
    (0x4401a100, 0xffffffe0, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v4_cache_clean"),
    (0x6901b110, 0xfffffff0, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v4_cache_clean"),
    (0x56056900, 0xffffff00, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v4_cache_clean"),
    (0x56158000, 0xfffff000, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v5tej_cache_clean"),
    (0x56050000, 0xff0f0000, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v5tej_cache_clean"),
    (0x66015261, 0xff01fff1, "id66_cache_on", "mmu_v4_cache_off", "id66_cache_clean"),
    (0x00020000, 0x000f0000, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v4_cache_clean"),
    (0x00050000, 0x000f0000, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v4_cache_clean"),
    (0x00060000, 0x000f0000, "mmu_v4_cache_on", "mmu_v4_cache_off", "mmu_v5tej_cache_clean"),
    (0x0007b000, 0x000ff000, "mmu_v6_cache_on", "mmu_v4_cache_off", "mmu_v6_cache_clean"),
    (0x000f0000, 0x000f0000, "mmu_v7_cache_on", "mmu_v7_cache_off", "mmu_v7_cache_clean"),
    (0x00000000, 0x00000000, "return", "return", "return"),
]
RETURN = 0xe1a0f00e  # mov pc, lr
OFF_SLOT = 3


def method_name(address, insn, by_address):
    if insn == RETURN:
        return "return"
    target = branch_target(address, insn)
    if target is None or insn >> 24 != 0xea:
        return f"{insn:#010x} (neither a branch nor the return)"
    return by_address.get(target, f"{target:#x}")


def check_cpu_table(data, syms):
    """The linked cpu_cache_method_table, row by row, against CPU_TABLE."""
    start, size = syms["cpu_cache_method_table"][0], syms["cpu_cache_method_table"][1]
    if size != 20 * len(CPU_TABLE):
        fail(f"cpu_cache_method_table is {size} bytes, not {len(CPU_TABLE)} rows of 20")
    by_address = {v[0]: n for n, v in syms.items() if v[2] == "FUNC"}
    for row, want in enumerate(CPU_TABLE):
        at = start + 20 * row
        words = struct.unpack_from("<5I", data, at)
        got = (words[0], words[1]) + tuple(method_name(at + 8 + 4 * i, words[2 + i], by_address) for i in range(3))
        if got != want:
            fail(f"cpu_cache_method_table row {row + 1} is {got}, expected {want}")


def efi_cleaned_range(data, syms):
    """[start, end) of the first cache_clean_range call in
    enter_from_efi_stub, found by following its register arithmetic."""
    regs = {}
    address = syms["enter_from_efi_stub"][0]
    end = address + syms["enter_from_efi_stub"][1]
    while address < end:
        insn = word_at(data, address)
        pc = address + 8
        if branch_target(address, insn) is not None:
            if (insn >> 24) & 1 and branch_target(address, insn) == syms["cache_clean_range"][0]:
                if regs.get(0) is None or regs.get(1) is None:
                    break
                return regs[0], regs[1]
            break
        rd = (insn >> 12) & 0xf
        if insn & 0x0f7f0000 == 0x051f0000:  # ldr rd, [pc, #+-imm]
            literal = pc + (insn & 0xfff) * (1 if insn & (1 << 23) else -1)
            regs[rd] = word_at(data, literal)
        elif (insn >> 26) & 3 == 0 and (insn >> 21) & 0xf in (2, 4, 13) and (insn & (1 << 25) or insn & 0xff0 == 0):
            opcode, rn = (insn >> 21) & 0xf, (insn >> 16) & 0xf
            operand = rotated_immediate(insn) if insn & (1 << 25) else (pc if insn & 0xf == 15 else regs.get(insn & 0xf))
            base = pc if rn == 15 else regs.get(rn)
            if opcode == 13:
                regs[rd] = operand
            elif operand is None or base is None:
                regs[rd] = None
            else:
                regs[rd] = (base + operand if opcode == 4 else base - operand) & 0xffffffff
        elif (insn >> 26) & 3 == 0:
            regs[rd] = None
        address += 4
    fail("enter_from_efi_stub does not begin with a clean of a range found from the program counter")
    return None


def check_code_after_cache_disable(data, syms):
    """Walks every instruction that can run after cache_disable (the off
    methods of the table, the code after each call of cache_disable, what it
    calls or branches to, and the HYP kernel-entry vectors its HVCs reach)
    and checks that each, and each literal it loads, lies in the range that
    enter_from_efi_stub cleans before anything else."""
    cleaned = efi_cleaned_range(data, syms)
    if cleaned is None:
        return
    start, end = cleaned
    code_start, code_end = 0x1000, syms["__code_end"][0]
    word = lambda a: word_at(data, a)
    table = syms["cpu_cache_method_table"][0]
    vectors = syms["hyp_kernel_entry_vectors"][0]
    roots = [table + 20 * row + 8 + 4 * (OFF_SLOT - 1) for row in range(len(CPU_TABLE))]
    disable = syms["cache_disable"][0]
    roots += [a + 4 for a in range(code_start, code_end, 4)
              if branch_target(a, word(a)) == disable and (word(a) >> 24) & 1]
    seen, outside = set(), []
    while roots:
        address = roots.pop()
        if address in seen:
            continue
        seen.add(address)
        if not start <= address < end:
            outside.append(address)
        if not code_start <= address < code_end:
            continue
        insn = word(address)
        conditional = insn >> 28 != 0xe
        target = branch_target(address, insn)
        if target is not None:
            if target != address:
                roots.append(target)
            if (insn >> 24) & 1 or conditional:
                roots.append(address + 4)
            continue
        if insn & 0x0f7f0000 == 0x051f0000:  # literal load
            literal = address + 8 + (insn & 0xfff) * (1 if insn & (1 << 23) else -1)
            if not start <= literal < end:
                outside.append(literal)
        # hvc: the kernel-entry vectors. The HYP stub's trap is not followed:
        # it runs only with HYP's MMU and caches off from its install on.
        if insn & 0x0ff000f0 == 0x01400070:
            roots += [vectors + 0x08, vectors + 0x14]
        writes_pc = ((insn >> 26) & 3 == 0 and (insn >> 12) & 0xf == 15) or insn & 0x0ffffff0 == 0x012fff10 \
            or insn == 0xe160006e or ((insn >> 25) & 7 == 4 and insn & (1 << 20) and insn & (1 << 15))
        if not writes_pc or conditional:
            roots.append(address + 4)
    runs = []
    for address in sorted(set(outside)):
        if runs and address <= runs[-1][1] + 4:
            runs[-1][1] = address
        else:
            runs.append([address, address])
    for first, last in runs:
        fail(f"[{first:#x}, {last + 4:#x}) is run or read after cache_disable but lies outside the range "
             f"[{start:#x}, {end:#x}) that enter_from_efi_stub cleans")
