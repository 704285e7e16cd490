"""The boot harness must notice every wrong value of the entry state: each
row changes one thing in a good report and names the fault it must cause."""
import copy
import importlib.machinery
import importlib.util
import os
import struct
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("boot_test", os.path.join(HERE, "boot-test"))
_spec = importlib.util.spec_from_loader("boot_test", _loader)
boot_test = importlib.util.module_from_spec(_spec)
_loader.exec_module(boot_test)
cases = boot_test.boot_cases
uefi_checks = boot_test.uefi_checks

GIVEN_DTB = b"\xd0\x0d\xfe\xed" + bytes(60)
SIZE = 0x681628


def report(r0=0, r1=0xFFFFFFFF, r2=0x5E800000, cpsr=0x200001D3, sctlr=0x00C55078, hsctlr=None,
           entry=0x48008000, size=SIZE, checksum="ok", dtb=True, loader_cpsr=0x400001D3, spsr=0x600001D3,
           pgdir=False, counter="0000000000a1b2c3"):
    line = (f"quarn-test-loader: loader=5f000000 image=48100000 entry=48100000 r1=ffffffff r2=5e800000 "
            f"cpsr={loader_cpsr:08x}\n")
    line += (f"quarn-test-kernel: r0={r0:08x} r1={r1:08x} r2={r2:08x} cpsr={cpsr:08x} sctlr={sctlr:08x} "
             f"hsctlr={'none' if hsctlr is None else f'{hsctlr:08x}'} entry={entry:08x} size={size:08x} "
             f"checksum={checksum}\n")
    if counter is not None:
        line += f"quarn-test-kernel: cntpct={counter}\n"
    if spsr is not None:
        line += f"quarn-test-kernel: spsr={spsr:08x}\n"
    if pgdir:
        line += f"quarn-test-kernel: pgdir=quarn-test-kernel.pgdir address={(entry - 0x4000) & ~0x3FFF:08x}\n"
    if dtb:
        line += f"quarn-test-kernel: dtb=quarn-test-kernel.dtb size={len(GIVEN_DTB):08x}\n"
    return line + "quarn-test-kernel: done\n"


def without_page_directory(name):
    """The case with its page directory left unchecked, for rows about the
    rest of the entry state (the table has a test of its own below)."""
    case = copy.copy(cases.find(name))
    case.page_directory = None
    return case


class CheckTest(unittest.TestCase):
    def faults(self, case, output, status=0, dumped=GIVEN_DTB, given=GIVEN_DTB, r2=0x5E800000, pgdir=None):
        with tempfile.TemporaryDirectory() as workdir:
            with open(os.path.join(workdir, "quarn-test-kernel.dtb"), "wb") as f:
                f.write(dumped)
            if pgdir is not None:
                with open(os.path.join(workdir, "quarn-test-kernel.pgdir"), "wb") as f:
                    f.write(struct.pack("<4096I", *pgdir))
            return boot_test.check(case, boot_test.Run(status, output, workdir), given, r2, SIZE)

    def test_each_wrong_value_is_a_fault(self):
        svc = without_page_directory("dtb.bank-holds-candidate")
        hyp = without_page_directory("loader.hyp")
        hyp_report = dict(r2=0x48000000, cpsr=0x600001DA, hsctlr=0, entry=0x40008000, dtb=False, spsr=0x600001D3,
                          loader_cpsr=0x400001DA)
        mpu = cases.find("cache-window.far-kernel-arm946")
        mmu = cases.find("cache-window.far-kernel-arm926")
        far = dict(r1=0x113, r2=0x7000000, entry=0x5208000, counter="none")
        old = without_page_directory("loader.image-at-0-arm926")
        old_report = dict(r1=0x113, r2=0x100, entry=0x8000, sctlr=0x00050078, dtb=False, counter="none")
        rows = [
            # case, report changes, harness inputs, expected fault (None: no fault)
            (svc, {}, {}, None),
            (hyp, hyp_report, dict(given=None, r2=0x48000000), None),
            (svc, dict(r0=1), {}, "r0"),
            (svc, dict(r1=0x113), {}, "r1"),
            (svc, dict(r2=0x5E800004), {}, "r2"),
            (svc, dict(entry=0x48100000), {}, "entry"),
            (svc, dict(checksum="bad"), {}, "checksum"),
            (svc, dict(size=SIZE - 4), {}, "kernel size"),
            (svc, dict(cpsr=0x200001DF), {}, "CPSR mode"),
            (svc, dict(cpsr=0x20000153), {}, "CPSR I and F"),
            (svc, dict(cpsr=0x20000193), {}, "CPSR I and F"),
            (svc, dict(cpsr=0x200000D3), {}, "CPSR A mask"),
            (svc, dict(sctlr=0x00C55079), {}, "SCTLR M and C"),
            (svc, dict(sctlr=0x00C5507C), {}, "SCTLR M and C"),
            (svc, {}, dict(dumped=GIVEN_DTB[:-1] + b"\1"), "differs"),
            (svc, dict(dtb=False), {}, "no device tree"),
            (svc, {}, dict(status=1), "exit status"),
            (hyp, dict(hyp_report, hsctlr=1), dict(given=None, r2=0x48000000), "HSCTLR M and C"),
            (hyp, dict(hyp_report, hsctlr=4), dict(given=None, r2=0x48000000), "HSCTLR M and C"),
            (hyp, dict(hyp_report, hsctlr=None), dict(given=None, r2=0x48000000), "no HSCTLR"),
            (hyp, dict(hyp_report, cpsr=0x600001D3), dict(given=None, r2=0x48000000), "CPSR mode"),
            # boot_mode lost: the status the loader entered with is not the SPSR.
            (svc, dict(spsr=0x600001D1), {}, "boot_mode"),
            (svc, dict(spsr=0x600000D3), {}, "boot_mode"),
            (svc, dict(spsr=None), {}, "no SPSR"),
            (hyp, dict(hyp_report, spsr=None), dict(given=None, r2=0x48000000), None),
            (mpu, far, dict(r2=0x7000000), None),
            (mpu, dict(far, pgdir=True), dict(r2=0x7000000), "without an MMU"),
            (mmu, far, dict(r2=0x7000000), "no page directory"),
            (svc, dict(counter=None), {}, "counter line"),
            (svc, dict(counter="none"), {}, "counter none on cortex-a15"),
            (old, old_report, dict(given=None, r2=0x100), None),
            (old, dict(old_report, counter="0000000000a1b2c3"), dict(given=None, r2=0x100),
             "counter 0000000000a1b2c3 on arm926"),
        ]
        for case, changes, inputs, fault in rows:
            with self.subTest(case=case.name, changes=changes, inputs=list(inputs), fault=fault):
                found = self.faults(case, report(**changes), **inputs)
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(fault in f for f in found), found)

    def test_each_wrong_section_of_the_page_directory_is_a_fault(self):
        # Both with this image layout and SIZE bytes of kernel. arm926 on
        # integratorcp (the ARMv4 routine), the image at 0x180000 and the
        # kernel at 0x5208000: the image's sections 1 and 2 (the one after
        # the table builder's) and the 256 MiB window from the page
        # directory's section 0x52 on are cacheable, the rest not.
        # cortex-a15 on virt (the ARMv7 routine: cacheable and executable),
        # the image at 0x40010000 and the kernel at 0x40008000: the window
        # from section 0x400 on holds the whole decode.
        layout = {"head_entry": 0x1000, "head_restart": 0x1100, "build_identity_section_table": 0x1400,
                  "fixup_and_unpack": 0x1800, "__bss_end": 0x30000, "__stack_top": 0x31000, "__heap_end": 0x41000}
        far = (cases.find("cache-window.far-kernel-arm926"),
               dict(r1=0x113, r2=0x7000000, entry=0x5208000, counter="none"), dict(r2=0x7000000),
               [s << 20 | (0xC1E if s in (1, 2) or 0x52 <= s < 0x152 else 0xC12) for s in range(4096)])
        virt = (cases.find("virt-cortex-a15"), dict(r2=0x48000000, entry=0x40008000), dict(given=None, r2=0x48000000),
                [s << 20 | (0xC0E if 0x400 <= s < 0x500 else 0xC12) for s in range(4096)])
        rows = [
            # layout, section, descriptor, expected fault (None: no fault)
            (far, None, None, None),
            (far, 0x30, 0x30C1E, "uncached, execute-never"),  # C and B on a section the decode never touches
            (far, 0x30, 0x30C02, "uncached, execute-never"),  # executable
            (far, 0x30, 0x30DF2, "uncached, execute-never"),  # domain 15
            (far, 0x30, 0x31C12, "uncached, execute-never"),  # not the identity
            (far, 0xFFF, 0xFFF00412, "uncached, execute-never"),  # no access from user mode
            (far, 0x100, 0x1000C12, "cacheable"),  # in the window, but uncached
            (virt, None, None, None),
            (virt, 0x404, 0x40400C1E, "cacheable"),  # the ARMv4 routine's flags: execute-never on ARMv7
        ]
        with mock.patch.object(boot_test, "symbol", lambda elf, name: layout[name]):
            for (case, report_args, inputs, good), section, descriptor, fault in rows:
                with self.subTest(case=case.name, section=section, descriptor=descriptor):
                    table = list(good)
                    if section is not None:
                        table[section] = descriptor
                    found = self.faults(case, report(pgdir=True, **report_args), pgdir=table, **inputs)
                    if fault is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertTrue(any(fault in f for f in found), found)

    def test_a_kernel_reached_twice_is_a_fault(self):
        case = cases.find("dtb.bank-holds-candidate")
        self.assertIn("expected one kernel report", self.faults(case, report() * 2)[0])

    def test_a_bad_payload_must_never_reach_the_kernel(self):
        case = cases.find("bad-payload.corrupt")
        self.assertEqual(self.faults(case, "", status=124), [])
        self.assertTrue(self.faults(case, report(), status=124))
        self.assertTrue(self.faults(case, "", status=0))  # QEMU ended, so something ran

    def test_a_refusal_needs_its_lines_in_order_and_no_exception(self):
        case = cases.find("uefi.edk2-dtb-directory")
        lines = "".join(line + "\r\n" for line in case.refusal)
        self.assertEqual(self.faults(case, lines), [])
        self.assertTrue(self.faults(case, lines.replace(case.refusal[1], "")))
        self.assertTrue(self.faults(case, case.refusal[2] + "\n" + lines.replace(case.refusal[2], "")))
        self.assertTrue(self.faults(case, lines + "Data Abort Exception PC at 0x5FA5919A"))
        self.assertTrue(self.faults(case, lines + report()))
        self.assertTrue(self.faults(case, lines, status=124))

    def test_an_image_the_firmware_must_refuse(self):
        case = cases.find("uefi.edk2-secure-boot-unsigned")
        refused = ('BdsDxe: failed to start Boot0001 "EFI Internal Shell": Security Violation\r\n'
                   "BdsDxe: No bootable option or device was found.\r\n")
        self.assertEqual(self.faults(case, refused, status=124), [])
        for output, status in ((refused, 0),  # QEMU ended: something shut it down
                               ("EFI stub: Booting Quarn Kernel...\r\n" + refused, 124),
                               (refused + report(), 124),
                               ("BdsDxe: No bootable option or device was found.\r\n", 124)):
            with self.subTest(output=output, status=status):
                self.assertTrue(self.faults(case, output, status=status))

    def test_secure_boot_lines_by_store_and_quiet(self):
        enabled, ignored = boot_test.SECURE_BOOT_LINE + "\r\n", boot_test.IGNORED_DTB_LINE + "\r\n"
        rows = [
            # case, lines shown, expected fault (None: no fault)
            ("uefi.edk2-secure-boot-dtb-ignored", enabled + ignored, None),
            ("uefi.edk2-secure-boot-dtb-ignored", ignored, "Secure Boot is enabled.' missing"),
            ("uefi.edk2-secure-boot-dtb-ignored", enabled, "Ignoring DTB from command line.' missing"),
            ("uefi.edk2-secure-boot-dtb-ignored-quiet", ignored, None),
            ("uefi.edk2-secure-boot-dtb-ignored-quiet", enabled + ignored, "Secure Boot is enabled.' shown"),
            ("uefi.edk2-setup-mode-dtb", "", None),
            ("uefi.edk2-setup-mode-dtb", ignored, "Ignoring DTB from command line.' shown"),
            ("uefi.edk2", enabled, "Secure Boot is enabled.' shown"),
        ]
        for name, output, fault in rows:
            with self.subTest(case=name, output=output):
                uefi = cases.find(name).uefi
                found = []
                boot_test.check_secure_boot_lines(uefi, "quiet" in uefi.append.split(), output, found)
                self.assertEqual(found, [] if fault is None else [found[0]])
                if fault is not None:
                    self.assertIn(fault, found[0])

    def test_the_tree_the_kernel_got_is_told_apart(self):
        import libfdt
        firmware = '/dts-v1/;\n/ { compatible = "linux,dummy-virt"; chosen { }; };\n'
        board = '/dts-v1/;\n/ { quarn-test-board { }; chosen { }; };\n'
        empty = '/dts-v1/;\n/ { chosen { }; };\n'
        with tempfile.TemporaryDirectory() as workdir:
            trees = {name: libfdt.Fdt(boot_test.compile_dts(source, os.path.join(workdir, name)))
                     for name, source in (("firmware", firmware), ("file", board), ("empty", empty))}
        for got, want in (("firmware", "firmware"), ("file", "file"), ("file", "firmware"), ("firmware", "file"),
                          ("empty", "firmware"), ("empty", "file")):
            with self.subTest(got=got, want=want):
                found = []
                uefi_checks.check_source_tree(trees[got], want, found)
                self.assertEqual(bool(found), got != want, found)


if __name__ == "__main__":
    unittest.main()
