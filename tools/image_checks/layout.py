"""The file's layout as boot loaders, UEFI firmware and the head rely on it:
the boot and PE32 headers, the boot table and the payload, the sections
and relocations that the link may hold, and where the code that runs
after a relocation and the cleaned stretch are placed."""
import re
import struct

from .arm_instructions import word_at
from .elf import CROSS, run
from .faults import fail

# Relocation types that need nothing at run time: branches, PC-relative
# and GOT-relative references.
POSITION_INDEPENDENT = {
    "R_ARM_NONE", "R_ARM_CALL", "R_ARM_JUMP24", "R_ARM_PC24", "R_ARM_REL32",
    "R_ARM_PREL31", "R_ARM_GOT_BREL", "R_ARM_GOT32", "R_ARM_GOTPC",
    "R_ARM_BASE_PREL", "R_ARM_GOTOFF32", "R_ARM_GOT_PREL", "R_ARM_V4BX",
    "R_ARM_ALU_PC_G0_NC", "R_ARM_ALU_PC_G0", "R_ARM_ALU_PC_G1_NC",
    "R_ARM_ALU_PC_G1", "R_ARM_ALU_PC_G2", "R_ARM_LDR_PC_G0", "R_ARM_LDR_PC_G1",
    "R_ARM_LDR_PC_G2", "R_ARM_MOVW_PREL_NC", "R_ARM_MOVT_PREL",
}

# The stretch that the EFI-stub entry cleans as one range, in this order.
STRETCH = [
    "call_cpu_cache_method", "cpu_cache_method_table", "cache_disable",
    "mpu_v4_cache_off", "mpu_v3_cache_off", "mmu_v4_cache_off", "mmu_v7_cache_off",
    "cache_clean_range", "mpu_v4_cache_clean", "mpu_v3_cache_clean",
    "id66_cache_clean", "mmu_v6_cache_clean", "mmu_v5tej_cache_clean",
    "mmu_v4_cache_clean", "mmu_v7_cache_clean", "hyp_kernel_entry_vectors",
    "jump_to_kernel", "hyp_reentry_mmu_off", "enter_from_efi_stub",
]
# Code run on the old copy after a relocation: it must lie below the copy,
# which starts more than 0x800 bytes above fixup_and_unpack.
CLEAN_PATH_END = "mmu_v7_cache_clean"
# Symbols that run only before any relocation and may lie before head_restart.
BEFORE_RESTART = {"boot_entry", "head_entry", "boot_image_header"}


def check_relocations(elf, syms):
    layout = syms["layout_words"][0]
    allowed_abs = [(0, 0x1000), (layout, layout + 20)]
    section = None
    for line in run(CROSS + "readelf", "-W", "-r", elf).splitlines():
        m = re.match(r"Relocation section '\.rel(\S+)'", line)
        if m:
            section = m.group(1)
            continue
        parts = line.split()
        if len(parts) < 3 or not re.fullmatch(r"[0-9a-f]{8}", parts[0]):
            continue
        where, kind = int(parts[0], 16), parts[2]
        if kind in POSITION_INDEPENDENT:
            continue
        if kind == "R_ARM_ABS32" and any(lo <= where < hi for lo, hi in allowed_abs):
            continue
        if section == ".got":
            continue
        target = parts[4] if len(parts) > 4 else "?"
        fail(f"relocation {kind} at {where:#x} in {section} (to {target}) would need fixing up at run time")


def check_sections(secs):
    for name in secs:
        if re.match(r"\.(init_array|fini_array|ctors|dtors|ARM\.exidx|ARM\.extab|eh_frame|data\.rel)", name):
            if secs[name][1]:
                fail(f"section {name} must not be in the image")


def check_placement(syms):
    restart = syms["head_restart"][0]
    source_start = restart & ~31
    if syms["head_entry"][0] != 0x1000:
        fail("head_entry is not at 0x1000")
    for name, (value, size, kind, ndx) in syms.items():
        if kind not in ("FUNC", "OBJECT") or ndx in ("UND", "ABS"):
            continue
        if name in BEFORE_RESTART:
            continue
        if value < source_start and value >= 0x1000:
            fail(f"{name} at {value:#x} lies before head_restart: a relocation would not move it")
    for name in ("payload_start", "payload_size_word", "payload_end"):
        if syms[name][0] < source_start:
            fail(f"{name} lies before head_restart")
    # The stretch: in order, nothing else inside.
    addrs = [syms[n][0] for n in STRETCH]
    if addrs != sorted(addrs) or len(set(addrs)) != len(addrs):
        fail("the cleaned stretch is not in its order: " + ", ".join(f"{n}={syms[n][0]:#x}" for n in STRETCH))
    lo = syms[STRETCH[0]][0]
    hi = syms["enter_from_efi_stub"][0] + syms["enter_from_efi_stub"][1]
    for name, (value, size, kind, ndx) in syms.items():
        if kind in ("FUNC", "OBJECT") and lo <= value < hi and name not in STRETCH:
            fail(f"{name} at {value:#x} lies inside the cleaned stretch")
    for name in ("hyp_kernel_entry_vectors", "hyp_stub_vector_table"):
        if syms[name][0] % 32:
            fail(f"{name} at {syms[name][0]:#x} is not 32-byte aligned")
    end = syms[CLEAN_PATH_END][0] + syms[CLEAN_PATH_END][1]
    if end - syms["fixup_and_unpack"][0] > 0x800:
        fail(f"the clean path ends {end - syms['fixup_and_unpack'][0]:#x} bytes above fixup_and_unpack (at most 0x800)")


def check_file(image, syms, kernel_size):
    data = open(image, "rb").read()
    word = lambda off: word_at(data, off)
    half = lambda off: struct.unpack_from("<H", data, off)[0]
    S = lambda n: syms[n][0]
    file_end = S("__file_end")
    expect = {
        0x00: 0xe2255a4d, 0x04: 0xe2255a4d, 0x20: 0xea0003f6,
        0x24: 0x016f2818, 0x28: 0, 0x2c: file_end, 0x30: 0x04030201,
        0x34: 0x45454545, 0x38: S("boot_image_table"), 0x3c: 0x40,
        0x40: 0x00004550, 0x48: 0, 0x4c: 0, 0x50: 0,
        0x5c: S("__code_section_size"), 0x60: S("__data_section_vsize"), 0x64: 0,
        0x68: S("uefi_image_entry"), 0x6c: 0x1000, 0x70: S("__data_section_start"),
        0x74: 0, 0x78: 0x1000, 0x7c: 0x200, 0x80: 0, 0x84: 3, 0x88: 0, 0x8c: 0,
        0x90: S("__image_size"), 0x94: 0x1000, 0x98: 0, 0x9c: 10,
        0xa0: 0, 0xa4: 0, 0xa8: 0, 0xac: 0, 0xb0: 0, 0xb4: 6,
        0x138: 0xe320f000, 0x13c: 0xe320f000,
    }
    for off in range(0x08, 0x20, 4):
        expect[off] = 0xe1a00000
    for off in range(0xb8, 0xe8, 4):
        expect[off] = 0
    for off, value in expect.items():
        if word(off) != value:
            fail(f"word at {off:#x} is {word(off):#x}, expected {value:#x}")
    for off, value in {0x44: 0x01c2, 0x46: 2, 0x54: 0x90, 0x56: 0x0306, 0x58: 0x010b, 0x5a: 0x1402}.items():
        if half(off) != value:
            fail(f"half-word at {off:#x} is {half(off):#x}, expected {value:#x}")
    code_size, data_start = S("__code_section_size"), S("__data_section_start")
    text_hdr = data[0xe8:0x110]
    data_hdr = data[0x110:0x138]
    if struct.unpack("<8sIIIIIIHHI", text_hdr) != (b".text\0\0\0", code_size, 0x1000, code_size, 0x1000, 0, 0, 0, 0, 0x60000020):
        fail("the .text section header is wrong")
    if struct.unpack("<8sIIIIIIHHI", data_hdr) != (b".data\0\0\0", S("__data_section_vsize"), data_start, S("__data_file_size"), data_start, 0, 0, 0, 0, 0xc0000040):
        fail("the .data section header is wrong")
    if any(data[0x140:0x1000]):
        fail("the fill between the headers and the code is not zero")
    if len(data) != file_end:
        fail(f"file length {len(data):#x} differs from the end address {file_end:#x}")
    if file_end % 0x200 or data_start % 0x1000 or (0x1000 + code_size) != data_start:
        fail("section boundaries are not aligned as the PE header needs")
    if S("__got_start") != data_start:
        fail("global_offset_table does not start the data section")
    if data_start + S("__data_section_vsize") < S("__heap_end"):
        fail("the data section's memory does not cover BSS, the stack and the heap")
    table = S("boot_image_table")
    if table != S("__code_end"):
        fail("boot_image_table does not follow the code directly")
    words = struct.unpack_from("<I4sIIIII", data, table)
    if words != (6, b"MQTB", S("payload_size_word"), 0x39014, 0x8000, 0x10000, 0):
        fail(f"boot_image_table is {words}")
    psw = S("payload_size_word")
    if kernel_size is not None and word(psw) != kernel_size:
        fail(f"payload_size_word is {word(psw)}, expected {kernel_size}")
    if S("payload_end") != psw + 4:
        fail("payload_end does not follow payload_size_word")
    if any(data[S("payload_end"):data_start]):
        fail("the fill after the payload is not zero")
    for off in range(S("__got_start"), S("__got_end"), 4):
        if word(off) >= S("__heap_end"):
            fail(f"global_offset_table word at {off:#x} holds {word(off):#x}, outside the image")
