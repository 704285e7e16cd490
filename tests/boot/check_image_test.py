"""The image check must refuse a CPU table with any wrong row, code run
after cache_disable outside the range that the EFI-stub entry cleans, a
RAM-start check that could run what ARMv4 lacks or leaves UNPREDICTABLE,
or call libfdt after the device-tree walk said no, and such instructions
in the objects built for ARMv4: each case patches one thing in the built
image (boot-test setup makes it) or builds one small object."""
import importlib.machinery
import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(ROOT, "tools", "check-image")
_loader = importlib.machinery.SourceFileLoader("check_image", TOOL)
_spec = importlib.util.spec_from_loader("check_image", _loader)
check_image = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_image)

IMAGE = os.path.join(os.environ.get("QUARN_BOOT_WORK", os.path.join(ROOT, "build", "host", "boot")),
                     "common", "image-good.bin")


NOP = 0xe1a00000  # mov r0, r0


def branch(at, target, cond=0xe):
    return cond << 28 | 0xa000000 | (((target - at - 8) >> 2) & 0xffffff)


def elf_offset(elf, address):
    """The file offset of a loaded address in an ELF file."""
    phoff, = struct.unpack_from("<I", elf, 28)
    size, count = struct.unpack_from("<HH", elf, 42)
    for i in range(count):
        kind, offset, vaddr, _, filesz = struct.unpack_from("<5I", elf, phoff + i * size)
        if kind == 1 and vaddr <= address < vaddr + filesz:
            return offset + address - vaddr
    raise ValueError(f"{address:#x} is not loaded from the file")


class CheckImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = check_image.symbols(IMAGE + ".elf")
        with open(IMAGE, "rb") as f:
            cls.data = f.read()
        with open(IMAGE + ".elf", "rb") as f:
            cls.elf = f.read()

    def faults(self, patches):
        data = bytearray(self.data)
        for at, value in patches:
            struct.pack_into("<I", data, at, value)
        check_image.errors.clear()
        check_image.check_cpu_table(bytes(data), self.syms)
        check_image.check_code_after_cache_disable(bytes(data), self.syms)
        found = list(check_image.errors)
        check_image.errors.clear()
        return found

    def tool(self, patches, *options):
        """Runs tools/check-image on copies of the image and its ELF file,
        both patched: (its fault lines, its standard output)."""
        image, elf = bytearray(self.data), bytearray(self.elf)
        for at, value in patches:
            struct.pack_into("<I", image, at, value)
            struct.pack_into("<I", elf, elf_offset(self.elf, at), value)
        with tempfile.TemporaryDirectory() as work:
            for name, content in (("image", image), ("image.elf", elf)):
                with open(os.path.join(work, name), "wb") as f:
                    f.write(content)
            done = subprocess.run([sys.executable, TOOL, *options, os.path.join(work, "image.elf"),
                                   os.path.join(work, "image")], capture_output=True, text=True, timeout=60)
        found = [line for line in done.stderr.splitlines() if line.startswith("check-image: ")]
        self.assertEqual(done.returncode != 0, bool(found), done.stderr)
        return found, done.stdout

    def addr(self, name):
        return self.syms[name][0]

    def words(self, name):
        """(address, word) of each word of a function."""
        start, size = self.syms[name][:2]
        return [(a, struct.unpack_from("<I", self.data, a)[0]) for a in range(start, start + size, 4)]

    def find(self, name, value):
        return next(a for a, w in self.words(name) if w == value)

    def test_the_built_image_passes(self):
        self.assertEqual(self.faults([]), [])
        found, listed = self.tool([], "--list-armv4")
        self.assertEqual(found, [])
        # The only instruction outside ARMv4 on the RAM-start check's way.
        self.assertEqual(len(listed.splitlines()), 1, listed)
        self.assertIn("bx lr", listed)
        self.assertIn("alignment refusal", listed)

    def test_each_wrong_row_is_a_fault(self):
        table = self.addr("cpu_cache_method_table")
        row = lambda n: table + 20 * (n - 1)
        cases = [
            ("id", 5, [(row(5), 0x41009500)]),
            ("mask", 4, [(row(4) + 4, 0xff00f000)]),
            # row 6 with the ARMv4 eviction clean instead of the ARMv5TEJ one
            ("clean method", 6, [(row(6) + 16, branch(row(6) + 16, self.addr("mmu_v4_cache_clean")))]),
            ("on method", 19, [(row(19) + 8, branch(row(19) + 8, self.addr("mmu_v7_cache_on")))]),
            ("off method", 13, [(row(13) + 12, 0xe1a0f00e)]),
            # row 17 matching what row 18 matches
            ("order", 17, [(row(17) + 4 * i, struct.unpack_from("<I", self.data, row(18) + 4 * i)[0])
                           for i in range(2)]),
        ]
        for what, n, patches in cases:
            with self.subTest(what=what):
                found = self.faults(patches)
                self.assertTrue(any(f"row {n} " in f for f in found), found)

    def test_code_after_cache_disable_outside_the_cleaned_range(self):
        start = self.addr("efi_cleaned_start")
        entry, size = self.syms["enter_from_efi_stub"][:2]
        # The entry's distance word to the start of the range: found as the
        # word that, added to a program counter inside the entry, gives it.
        literal = next(a for a in range(entry, entry + size + 8, 4)
                       for pc in range(entry + 8, entry + size + 8, 4)
                       if (pc + struct.unpack_from("<I", self.data, a)[0]) & 0xffffffff == start)
        distance = struct.unpack_from("<I", self.data, literal)[0]
        stretch = self.addr("call_cpu_cache_method")
        # The range starting at the dispatcher, as before: the tail, its
        # literal and hyp_set_vector_base lie below it.
        found = self.faults([(literal, distance + stretch - start)])
        self.assertTrue(any(f"[{start:#x}, " in f for f in found), found)
        self.assertTrue(any(f"[{self.addr('hyp_set_vector_base'):#x}, " in f for f in found), found)
        # The tail branching to code below the range.
        jump = self.addr("fixup_and_unpack")
        found = self.faults([(start, branch(start, jump))])
        self.assertTrue(any(f"[{jump:#x}, " in f for f in found), found)

    def test_instructions_on_the_ram_start_way(self):
        # Over `eor r2, r3, r3, ror #16` in libfdt's header probe.
        at = self.find("fdt_ro_probe_", 0xe0232863)
        # A literal of the probe, which is never run.
        literal = next(a + 8 + (w & 0xfff) for a, w in self.words("fdt_ro_probe_") if w & 0xffff0000 == 0xe59f0000)
        rows = [
            # what, where, word, whether it is a fault
            ("rev r2, r3 (ARMv6)", at, 0xe6bf2f33, True),
            ("uxtb r2, r3 (ARMv6)", at, 0xe6ef2073, True),
            ("movw r2, #0x1234 (ARMv6T2)", at, 0xe3012234, True),
            ("ldrex r2, [r3] (ARMv6)", at, 0xe1932f9f, True),
            ("strd r2, r3, [r0] (ARMv5TE)", at, 0xe1c020f0, True),
            ("pld [r3] (unconditional space)", at, 0xf5d3f000, True),
            ("vmov s2, r2 (coprocessor 10)", at, 0xee012a10, True),
            ("mcr p15, 0, r0, c7, c10, 5 (ARMv6 barrier)", at, 0xee070fba, True),
            ("mrc p15, 0, r2, c0, c0, 0 (main ID)", at, 0xee102f10, True),
            ("svc #0 (leaves for the vectors)", at, 0xef000000, True),
            # The program counter written in ways that ARMv4 leaves UNPREDICTABLE.
            ("ldr r0, [pc, #4]!", at, 0xe5bf0004, True),
            ("ldr r2, [pc], #4", at, 0xe49f2004, True),
            ("str r2, [pc, #4]!", at, 0xe5af2004, True),
            ("ldrh r2, [pc, #4]!", at, 0xe1ff20b4, True),
            ("ldmia pc!, {r2}", at, 0xe8bf0004, True),
            ("stmdb pc!, {r2}", at, 0xe92f0004, True),
            ("mul pc, r3, r3", at, 0xe00f0393, True),
            ("mla pc, r3, r3, r2", at, 0xe02f2393, True),
            ("umull r2, pc, r3, r3", at, 0xe08f2393, True),
            ("smlal pc, r1, r3, r3", at, 0xe0e1f393, True),
            ("swp pc, r3, [r2]", at, 0xe102f093, True),
            ("mrs pc, cpsr", at, 0xe10ff000, True),
            ("teqp r3, r3 (Rd not zero)", at, 0xe133f003, True),
            ("smull r2, r1, r3, r3", at, 0xe0c12393, False),
            ("smlal r2, r1, r3, r3", at, 0xe0e12393, False),
            ("rev r2, r3 as a literal", literal, 0xe6bf2f33, False),
        ]
        for what, where, value, fault in rows:
            with self.subTest(what=what):
                found, _ = self.tool([(where, value)])
                if fault:
                    self.assertTrue(any(f"fdt_ro_probe_ at {where:#x}" in f for f in found), found)
                else:
                    self.assertEqual(found, [])

    def test_a_second_way_into_the_alignment_refusal(self):
        bx = self.find("fdt_ro_probe_", 0xe12fff1e)
        guard = self.find("fdt_ro_probe_", 0xe3100007)  # tst r0, #7
        # The `pop {pc}` after `mvn r0, #8`, just before the refusal's `mvn r0, #18`.
        pop = self.find("fdt_ro_probe_", 0xe3e00008) + 4
        self.assertEqual((dict(self.words("fdt_ro_probe_"))[pop], pop + 8), (0xe49df004, bx))
        # The same refusal built into strlen, which the way runs with "/".
        strlen = self.addr("strlen")
        refusal = [
            0xe3100007,                                    # tst r0, #7
            branch(strlen + 4, strlen + 36, cond=0x1),     # bne the mvn
            0xe2403001,                                    # sub r3, r0, #1
            0xe5f32001,                                    # 1: ldrb r2, [r3, #1]!
            0xe3520000,                                    # cmp r2, #0
            branch(strlen + 20, strlen + 12, cond=0x1),    # bne 1b
            0xe0430000,                                    # sub r0, r3, r0
            0xe1a0f00e,                                    # mov pc, lr
            0xe1a0f00e,                                    # mov pc, lr
            0xe3e00012,                                    # mvn r0, #18
            0xe12fff1e,                                    # bx lr
        ]
        self.assertLessEqual(4 * len(refusal), self.syms["strlen"][1])
        rows = [
            # what, patches, the bx that must be a fault
            ("a branch to the bx", [(pop, branch(pop, bx))], bx),
            ("a branch to the mvn", [(pop, branch(pop, bx - 4))], bx),
            ("a branch past the tst", [(pop, branch(pop, guard + 4))], bx),
            ("a fall into the mvn", [(pop, NOP)], bx),
            # r0 = -9 at the tst, not the tree the probe was given
            ("a branch back before the tst", [(pop, branch(pop, guard - 4))], bx),
            ("r0 changed before the tst", [(guard - 4, 0xe3800004)], bx),  # orr r0, r0, #4
            ("a second refusal, in strlen", [(strlen + 4 * i, w) for i, w in enumerate(refusal)],
             strlen + 40),
        ]
        for what, patches, fault in rows:
            with self.subTest(what=what):
                found, _ = self.tool(patches)
                self.assertTrue(any(f" at {fault:#x}: e12fff1e" in f for f in found), found)

    def test_a_jump_table_bound_past_its_function(self):
        start, size = self.syms["fdt_next_tag"][:2]
        jump = next(a for a, w in self.words("fdt_next_tag") if w & 0xfffffff0 == 0x908ff100)
        bound = dict(self.words("fdt_next_tag"))[jump - 4]
        self.assertEqual(bound & 0xfff0ff00, 0xe3500000)  # cmp rX, #N
        rows = [
            ("0xf00000", 0x8f0),
            ("one entry past the end", (start + size - jump - 8) // 4),
        ]
        for what, n in rows:
            with self.subTest(what=what):
                found, _ = self.tool([(jump - 4, bound & ~0xfff | n)])
                self.assertTrue(any("jump table" in f and f"past the end of its function at {jump:#x} " in f
                                    for f in found), found)

    def test_objects_built_for_armv4(self):
        # One object of a small archive, named in the list of ARMv4 objects,
        # holding one instruction (or literal) and a return.
        rows = [
            ("mcr p15, 0, r0, c7, c10, 5", ".inst 0xee070fba", True),
            ("mul pc, r3, r3", ".inst 0xe00f0393", True),
            ("swp pc, r3, [r2]", ".inst 0xe102f093", True),
            ("bx lr", "bx lr", True),
            ("smull r2, r1, r3, r3", "smull r2, r1, r3, r3", False),
            ("mcr p15 as a literal", ".word 0xee070fba", False),
        ]
        for what, line, fault in rows:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as work:
                source, obj = os.path.join(work, "putc.s"), os.path.join(work, "putc.o")
                with open(source, "w") as f:
                    f.write(f".text\n.global putc\nputc:\n{line}\nmov pc, lr\n")
                with open(os.path.join(work, "list"), "w") as f:
                    f.write("putc.o\n")
                subprocess.run(["arm-none-eabi-as", "-march=armv7-a", source, "-o", obj], check=True)
                subprocess.run(["arm-none-eabi-ar", "rcs", os.path.join(work, "lib.a"), obj], check=True)
                check_image.errors.clear()
                check_image.check_v4_objects(os.path.join(work, "list"), os.path.join(work, "lib.a"))
                found = list(check_image.errors)
                check_image.errors.clear()
                if fault:
                    self.assertTrue(any(f.startswith("putc.o: putc at 0x0: ") for f in found), found)
                else:
                    self.assertEqual(found, [])

    def test_a_false_walk_answer_that_goes_on(self):
        walk = self.addr("device_tree_is_readable")
        code = self.words("validate_ram_start")
        call = next(a for a, w in code if check_image.branch_target(a, w) == walk and w & (1 << 24))
        # The first branch after the call: the one on the walk's answer.
        test, word = next((a, w) for a, w in code if a > call and (w >> 25) & 7 == 5)
        target = check_image.branch_target(test, word)
        self.assertEqual(struct.unpack_from("<I", self.data, target)[0] & 0xfffffff0, 0xe1a00000)  # mov r0, rN
        rows = [
            ("the branch's condition inverted", [(test, word ^ 0x10000000)]),
            ("the branch made a nop", [(test, NOP)]),
            ("the candidate not returned", [(target, 0xe3a00000)]),  # mov r0, #0
        ]
        for what, patches in rows:
            with self.subTest(what=what):
                found, _ = self.tool(patches)
                self.assertTrue(any("validate_ram_start at " in f for f in found), found)


if __name__ == "__main__":
    unittest.main()
