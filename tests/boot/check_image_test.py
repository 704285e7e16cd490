"""The image check must refuse a CPU table with any wrong row and code run
after cache_disable outside the range that the EFI-stub entry cleans: each
case patches one thing in the built image (boot-test setup makes it)."""
import importlib.machinery
import importlib.util
import os
import struct
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
_loader = importlib.machinery.SourceFileLoader("check_image", os.path.join(ROOT, "tools", "check-image"))
_spec = importlib.util.spec_from_loader("check_image", _loader)
check_image = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_image)

IMAGE = os.path.join(os.environ.get("QUARN_BOOT_WORK", os.path.join(ROOT, "build", "host", "boot")),
                     "common", "image-good.bin")


def branch(at, target):
    return 0xea000000 | (((target - at - 8) >> 2) & 0xffffff)


class CheckImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = check_image.symbols(IMAGE + ".elf")
        with open(IMAGE, "rb") as f:
            cls.data = f.read()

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

    def addr(self, name):
        return self.syms[name][0]

    def test_the_built_image_passes(self):
        self.assertEqual(self.faults([]), [])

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


if __name__ == "__main__":
    unittest.main()
