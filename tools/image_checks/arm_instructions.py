"""ARM-state instruction decoding that the checks share, and the ARMv4 rule:
which instructions SA-1100 and SA-1110 execute as ARMv4 defines them, and
how those that write the program counter leave."""
import struct

COND_NE, COND_AL = 0x1, 0xe
MASK = 0xffffffff


def word_at(data, address):
    return struct.unpack_from("<I", data, address)[0]


def branch_target(address, insn):
    """Target of a B or BL instruction (any condition but 0xf), else None."""
    if (insn >> 25) & 7 != 5 or insn >> 28 == 0xf:
        return None
    offset = insn & 0xffffff
    offset -= (offset & 0x800000) << 1
    return (address + 8 + (offset << 2)) & 0xffffffff


def rotated_immediate(insn):
    rot = ((insn >> 8) & 0xf) * 2
    imm = insn & 0xff
    return ((imm >> rot) | (imm << (32 - rot))) & 0xffffffff if rot else imm


def register_name(r):
    return {13: "sp", 14: "lr", 15: "pc"}.get(r, f"r{r}")


def lacks(what):
    return what + ", which ARMv4 lacks"


def unpredictable(what):
    return what + ", which ARMv4 leaves UNPREDICTABLE"


def armv4_fault(insn):
    """None when insn is an ARM-state instruction that SA-1100 and SA-1110
    execute as ARMv4 defines it, else what it is. Allowed by encoding class,
    each in the forms whose outcome ARMv4 defines: data processing,
    multiply and long multiply, swp, word, byte and halfword transfers,
    block transfers, branches and status-register transfers. No coprocessor
    instruction and no swi: none of the code checked needs one, and a swi
    leaves for the exception vectors. Every form that writes the program
    counter and passes is one that pc_write names."""
    if insn >> 28 == 0xf:
        return lacks("an instruction of the unconditional space (ARMv5 on)")
    kind = (insn >> 25) & 7
    if kind == 0 and insn & 0x90 == 0x90:
        if (insn >> 5) & 3 == 0:
            return multiply_fault(insn)
        return halfword_transfer_fault(insn)
    if kind in (0, 1) and (insn >> 23) & 3 == 2 and not insn & (1 << 20):
        # The opcodes of tst, teq, cmp and cmn without S: status transfers.
        return status_transfer_fault(insn)
    if kind in (0, 1):
        return data_processing_fault(insn)
    if kind == 3 and insn & 0x10:
        return lacks("a media instruction (ARMv6 on)")
    if kind in (2, 3):
        return word_transfer_fault(insn)
    if kind == 4:
        return block_transfer_fault(insn)
    if kind == 5:
        return None
    if kind == 7 and insn & (1 << 24):
        return "swi, which leaves for the exception vectors"
    return f"an instruction of coprocessor {(insn >> 8) & 15}, which this code has no use for"


def multiply_fault(insn):
    """mul, mla, the long multiplies and swp; the rest of their space is ARMv6's."""
    hi, lo, rs, rm = (insn >> 16) & 15, (insn >> 12) & 15, (insn >> 8) & 15, insn & 15
    if insn & 0x0fc000f0 == 0x00000090:  # mul, mla: Rd, Rn (mla only), Rs, Rm
        used = (hi, rs, rm, lo) if insn & (1 << 21) else (hi, rs, rm)
        if not insn & (1 << 21) and lo:
            return unpredictable("mul with a register in its should-be-zero field")
        if 15 in used:
            return unpredictable("a multiply with the PC as an operand or its destination")
        if hi == rm:
            return unpredictable("a multiply into its first operand")
        return None
    if insn & 0x0f8000f0 == 0x00800090:  # umull, umlal, smull, smlal: RdHi, RdLo, Rs, Rm
        if 15 in (hi, lo, rs, rm):
            return unpredictable("a long multiply with the PC as an operand or a destination")
        if hi == lo or rm in (hi, lo):
            return unpredictable("a long multiply into one register twice or into its first operand")
        return None
    if insn & 0x0fb00ff0 == 0x01000090:  # swp, swpb: Rn, Rd, Rm
        if 15 in (hi, lo, rm):
            return unpredictable("swp with the PC as its address, source or destination")
        if hi in (lo, rm):
            return unpredictable("swp with its address register as its source or destination")
        return None
    return lacks("an exclusive access or an ARMv6 multiply")


def written_back(insn):
    """Whether a single transfer writes its address back to the base."""
    return not insn & (1 << 24) or bool(insn & (1 << 21))


def base_fault(insn, what):
    """The UNPREDICTABLE uses of the base of a single transfer."""
    rn, rd = (insn >> 16) & 15, (insn >> 12) & 15
    if written_back(insn) and rn == 15:
        return unpredictable(f"{what} with the PC as a written-back base")
    if written_back(insn) and rn == rd:
        return unpredictable(f"{what} that writes back to the register it transfers")
    return None


def halfword_transfer_fault(insn):
    load, rd, rm = insn & (1 << 20), (insn >> 12) & 15, insn & 15
    if not load and (insn >> 5) & 3 != 1:
        return lacks("ldrd or strd (ARMv5TE)")
    if not insn & (1 << 24) and insn & (1 << 21):
        return lacks("an unprivileged halfword transfer (ARMv6T2)")
    if not insn & (1 << 22) and insn & 0xf00:
        return unpredictable("a halfword transfer with a register in its should-be-zero field")
    if not insn & (1 << 22) and rm == 15:
        return unpredictable("a halfword transfer with the PC as its offset")
    if rd == 15:
        return unpredictable("a halfword or signed transfer of the PC")
    if not insn & (1 << 22) and written_back(insn) and rm == (insn >> 16) & 15:
        return unpredictable("a halfword transfer that writes back to its offset register")
    return base_fault(insn, "a halfword or signed transfer")


def status_transfer_fault(insn):
    if insn & 0x0fbf0fff == 0x010f0000:  # mrs
        return unpredictable("mrs into the PC") if (insn >> 12) & 15 == 15 else None
    if (insn & 0x0fb0fff0 == 0x0120f000 or insn & 0x0fb0f000 == 0x0320f000) and insn & 0xf0000:
        if not insn & (1 << 25) and insn & 15 == 15:  # msr of at least one field
            return unpredictable("msr from the PC")
        return None
    if insn & 0x0ffffff0 == 0x012fff10:
        return lacks(f"bx {register_name(insn & 15)} (ARMv4T on)")
    if insn & 0x0fff0ff0 == 0x016f0f10:
        return lacks("clz (ARMv5 on)")
    return lacks("blx, a saturating or halfword multiply, movw, movt or a hint (ARMv5 on)")


def data_processing_fault(insn):
    opcode, rn, rd = (insn >> 21) & 15, (insn >> 16) & 15, (insn >> 12) & 15
    if not insn & (1 << 25) and insn & 0x10 and 15 in (rn, rd, (insn >> 8) & 15, insn & 15):
        return unpredictable("an operand shifted by a register with the PC")
    if opcode in (8, 9, 10, 11) and rd:
        # With the PC there, the 26-bit architectures' write of the status bits.
        return unpredictable("tst, teq, cmp or cmn with a register in its should-be-zero field")
    if opcode in (13, 15) and rn:
        return unpredictable("mov or mvn with a register in its should-be-zero field")
    return None


def word_transfer_fault(insn):
    rn, rd, rm = (insn >> 16) & 15, (insn >> 12) & 15, insn & 15
    if insn & (1 << 25) and rm == 15:
        return unpredictable("a word or byte transfer with the PC as its offset")
    if insn & (1 << 25) and written_back(insn) and rm == rn:
        return unpredictable("a word or byte transfer that writes back to its offset register")
    if insn & (1 << 22) and rd == 15:
        return unpredictable("a byte transfer of the PC")
    if not insn & (1 << 24) and insn & (1 << 21) and insn & (1 << 20) and rd == 15:
        return unpredictable("ldrt into the PC")
    return base_fault(insn, "a word or byte transfer")


def block_transfer_fault(insn):
    rn, load, back, listed = (insn >> 16) & 15, insn & (1 << 20), insn & (1 << 21), insn & 0xffff
    if rn == 15:
        return unpredictable("a block transfer with the PC as its base")
    if not listed:
        return unpredictable("a block transfer of no register")
    if insn & (1 << 22) and back and not (load and listed & 0x8000):
        return unpredictable("a transfer of user-mode registers with writeback")
    if back and listed >> rn & 1 and (load or listed & ((1 << rn) - 1)):
        return unpredictable("a block transfer that writes back to a register it transfers")
    return None


def pc_write(insn):
    """How an instruction leaves when it writes the program counter: "return"
    (mov pc, lr; bx lr; a pop of pc), "computed" (anything else), or None
    when it does not write it. Of the instructions that armv4_fault lets
    pass, these are all that write it: data processing, word loads and block
    loads into it, and branches (not named here); bx is named too, for the
    alignment refusal's return."""
    kind, rd = (insn >> 25) & 7, (insn >> 12) & 15
    if insn >> 28 == 0xf:
        return None
    if insn & 0x0fffffd0 == 0x012fff10:  # bx, blx to a register
        return "return" if insn & 0x0fffffff == 0x012fff1e else "computed"
    if kind in (0, 1) and not (kind == 0 and insn & 0x90 == 0x90) and (insn >> 23) & 3 != 2:
        if rd != 15:
            return None
        return "return" if insn & 0x0fffffff == 0x01a0f00e else "computed"
    if kind == 2 or (kind == 3 and not insn & 0x10):
        if not insn & (1 << 20) or rd != 15:
            return None
        return "return" if insn & 0x0fffffff == 0x049df004 else "computed"  # ldr pc, [sp], #4
    if kind == 4 and insn & (1 << 20) and insn & (1 << 15):
        return "return" if insn & 0x0fff8000 == 0x08bd8000 else "computed"  # ldmia sp!, {..., pc}
    return None


def written_registers(insn):
    """The registers that an instruction may write: all of them when
    armv4_fault refuses it; a call's r0 to r3, r12 and lr."""
    if armv4_fault(insn) is not None:
        return set(range(16))
    kind, rn, rd = (insn >> 25) & 7, (insn >> 16) & 15, (insn >> 12) & 15
    load = insn & (1 << 20)
    if kind == 5:
        return {0, 1, 2, 3, 12, 14} if insn & (1 << 24) else set()
    if kind == 4:
        listed = {r for r in range(16) if load and insn >> r & 1}
        return listed | ({rn} if insn & (1 << 21) else set())
    if kind == 0 and insn & 0x90 == 0x90 and (insn >> 5) & 3 == 0:
        if insn & 0x0f8000f0 == 0x00800090:
            return {rn, rd}  # long multiply
        return {rn} if insn & 0x0fc000f0 == 0x00000090 else {rd}  # mul, mla; swp
    if kind in (2, 3) or kind == 0 and insn & 0x90 == 0x90:
        return ({rd} if load else set()) | ({rn} if written_back(insn) else set())
    if (insn >> 23) & 3 == 2:
        return {rd} if insn & 0x0fbf0fff == 0x010f0000 else set()  # mrs; msr, tst to cmn
    return {rd}


def keeps_flags(insn):
    """An unconditional data-processing instruction without S, or a word or
    byte transfer, that does not write the program counter."""
    kind = (insn >> 25) & 7
    if insn >> 28 != COND_AL or (insn >> 12) & 15 == 15:
        return False
    if kind in (0, 1) and not (kind == 0 and insn & 0x90 == 0x90):
        return not insn & (1 << 20) and (insn >> 23) & 3 != 2
    return kind == 2 or (kind == 3 and not insn & 0x10)
