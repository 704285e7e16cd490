"""The image check must refuse a CPU table with any wrong row, code run
after cache_disable outside the range that the EFI-stub entry cleans, and a
RAM-start check that could run what ARMv4 lacks or call libfdt after the
device-tree walk said no: each case patches one thing in the built image
(boot-test setup makes it)."""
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


def branch(at, target):
    return 0xea000000 | (((target - at - 8) >> 2) & 0xffffff)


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
                                   os.path.join(work, "image")], capture_output=True, text=True)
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
        rows = [
            ("a branch to the bx", branch(pop, bx)),
            ("a branch to the mvn", branch(pop, bx - 4)),
            ("a branch past the tst", branch(pop, guard + 4)),
            ("a fall into the mvn", NOP),
        ]
        for what, value in rows:
            with self.subTest(what=what):
                found, _ = self.tool([(pop, value)])
                self.assertTrue(any(f"fdt_ro_probe_ at {bx:#x}" in f for f in found), found)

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
