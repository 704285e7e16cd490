"""The boot cases: how each one is started and what the test kernel must
report at its entry.

Addresses follow the image's placement rules: the kernel is unpacked at
kernel_base + 0x8000, where kernel_base is the image's running address
rounded down to 128 MiB unless the device tree says otherwise (a bank that
holds that guess keeps it; else the lowest usable bank start rounded up to
2 MiB, banks clipped first by /chosen "quarn,usable-memory-range").
"""
from dataclasses import dataclass, field
from typing import Optional, Union

MIB = 1 << 20
SVC, SYS, USR, HYP = "svc", "sys", "usr", "hyp"
FIQ, IRQ, ABT, UND = "fiq", "irq", "abt", "und"

INTEGRATOR_CPUS = ("arm926", "arm946", "arm1026", "arm1136", "arm1176", "arm11mpcore", "sa1100", "sa1110",
                   "ti925t", "pxa270", "cortex-a8", "cortex-a9", "cortex-r5", "cortex-a15")
PROTECTION_UNIT_CPUS = ("arm946", "cortex-r5")
UBOOT = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
EDK2 = "/usr/share/AAVMF/AAVMF32_CODE.fd"


@dataclass
class Machine:
    args: list
    ram_base: int
    r1: int
    r2: Optional[int]      # None: a DTB at an address QEMU or the firmware picks
    entry_mode: str        # the mode QEMU starts the loaded file in
    stage: int = 0         # where the tests' loader may move itself
    dtb_dest: int = 0      # where the tests' loader puts its tree
    load_addr: Optional[int] = None  # where the file is run; default: QEMU's, RAM base + 0x10000

    def __post_init__(self):
        if self.load_addr is None:
            self.load_addr = self.ram_base + 0x10000

    @property
    def cpu(self):
        return self.args[self.args.index("-cpu") + 1]


def integrator(cpu):
    return Machine(["-M", "integratorcp", "-m", "128M", "-cpu", cpu, "-audiodev", "none,id=snd0"],
                   ram_base=0, r1=0x113, r2=0x100, entry_mode=HYP if cpu == "cortex-a15" else SVC,
                   stage=0x06000000, dtb_dest=0x07000000)


def virt(cpu, hyp=False, ram_mib=256):
    return Machine(["-M", "virt,virtualization=on" if hyp else "virt", "-m", f"{ram_mib}M", "-cpu", cpu],
                   ram_base=0x40000000, r1=0xFFFFFFFF, r2=0x40000000 + min(ram_mib // 2, 128) * MIB,
                   entry_mode=HYP if hyp else SVC, stage=0x40000000 + (ram_mib - 16) * MIB,
                   dtb_dest=0x40000000 + (ram_mib - 24) * MIB)


def vexpress_a9():
    return Machine(["-M", "vexpress-a9", "-cpu", "cortex-a9", "-audiodev", "none,id=snd0"],
                   ram_base=0x60000000, r1=0x8E0, r2=0x60000100, entry_mode=SVC)


def uboot(hyp=False):
    m = virt("cortex-a15", hyp, ram_mib=128)
    m.args += ["-bios", UBOOT]
    m.r1, m.r2 = 0, None
    m.load_addr = 0x40400000  # bootz runs the image in place where fw_cfg put it
    return m


@dataclass
class Loader:
    """The tests' boot loader between QEMU and the image."""
    image_addr: int
    mode: str = SVC
    masks: str = "keep"     # keep | if | none: IRQ/FIQ masks at the image's entry
    abort: str = "keep"     # keep | set | clear: the asynchronous-abort mask
    angel: str = "none"     # none | low | vbar: answer the Angel request from user mode
    dts: Optional[str] = None
    r2: Optional[Union[int, str]] = None  # default: the tree when given, else QEMU's r2
    # Enter the image at enter_from_efi_stub, as the EFI stub hands over,
    # with r0 = efi_image_addr, r1 = the tree and r2 = its size.
    efi_image_addr: Optional[int] = None
    # When set, image_addr is taken relative to the end of the unpacked
    # kernel (the case's expected entry plus the kernel's size).
    after_kernel_end: Optional[int] = None
    # The compiled tree damaged on purpose (a kind of damaged_trees.py),
    # and put this many bytes above the machine's dtb_dest.
    dtb_damage: Optional[str] = None
    dtb_offset: int = 0


def edk2():
    m = virt("cortex-a15", ram_mib=512)
    m.args += ["-bios", EDK2, "-boot", "menu=on,splash-time=0"]
    m.r1, m.r2 = 0xFFFFFFFF, None
    return m


def uboot_efi(hyp=False):
    m = uboot(hyp)
    m.r1 = 0xFFFFFFFF
    return m


@dataclass
class Uefi:
    """The image started by UEFI firmware as an application."""
    firmware: str                  # edk2 | uboot
    append: Optional[str] = None   # load options (EDK2: -append)
    disk: bool = False             # EDK2: from a FAT disk as \EFI\BOOT\BOOTARM.EFI
    novamap: bool = False          # runtime regions keep their physical addresses
    # EDK2's shell runs the image from the disk with these arguments (through
    # startup.nsh), and the disk also holds board.dtb compiled from this source.
    shell_args: Optional[str] = None
    board_dts: Optional[str] = None
    devices: list = field(default_factory=list)  # further QEMU arguments
    # (width, height, format name) of the firmware's mode that the
    # framebuffer-information table must describe; None: no table.
    framebuffer: Optional[tuple] = None
    mode_list: bool = False        # "video=efifb:list": the list, then a key typed on the console
    # The bridge's bus-master bit that the kernel must find; None: not checked.
    bridge_bus_master: Optional[bool] = None
    # Devices and inputs for the tables the stub installs, each checked by
    # tests/boot/uefi_tables.py from what the kernel finds.
    initrd: Optional[int] = None       # EDK2 -initrd: a file of this many random bytes
    initrd_files: tuple = ()           # (name, size): random files on the shell's volume
    tpm: bool = False                  # a TPM 2.0 (swtpm), started and stopped by the test
    rng: bool = False                  # virtio-rng-pci
    vars: bool = False                 # writable variable store: pflash with a copy of the vars file
    seed_variable: Optional[int] = None  # the shell sets "RandomSeed" of this many bytes first
    second_boot: bool = False          # boots once more on the same variable store
    shell_before: Optional[str] = None  # a line the shell runs before it starts the image
    board_damage: Optional[str] = None   # board.dtb damaged on purpose (damaged_trees.py)
    esp_dirs: list = field(default_factory=list)  # directories on the disk, each holding a few files
    # U-Boot: the image and board.dtb on a FAT disk, the image loaded from
    # it and started with these load options (its bootargs).
    uboot_disk_args: Optional[str] = None
    # EDK2 -initrd: this tree compiled, which the stub finds as the file
    # "initrd" of the volume that -kernel's image is loaded from.
    initrd_dts: Optional[str] = None
    # Secure Boot: EDK2 from pflash on the case's copy of a store that
    # boot-test setup made, "setup-mode" (as the firmware formatted it, no
    # PK) or "user-mode" (PK, KEK and db), the image signed by "db" (db's
    # key), "other" (a key not in db) or, when None, not signed at all.
    secure_boot: Optional[str] = None
    signed_by: Optional[str] = "db"


@dataclass
class Case:
    name: str
    machine: Machine
    entry: Optional[int] = None   # expected kernel entry; None: no kernel may be reached
    boot: str = "image"           # image | kernel (the test kernel itself, no image)
    payload: str = "good"         # good | corrupt | wrong-format | truncated
    loader: Optional[Loader] = None
    qemu_dts: Optional[str] = None  # given to QEMU with -dtb
    mode: Optional[str] = None    # expected kernel mode; default from how the image was entered
    abort_set: Optional[bool] = True  # expected A bit in non-HYP entries (None: not checked)
    timeout: int = 20
    labels: list = field(default_factory=list)
    uefi: Optional[Uefi] = None   # started by UEFI firmware; entry is checked as the stub's choice
    r1: Optional[int] = None      # expected r1; default: the machine's
    if_masked: bool = True        # expected IRQ and FIQ masks at kernel entry
    # True: the kernel finds the decompressor's page directory below its
    # entry, mapping every section the decode used cacheable; False: none
    # is written (protection-unit CPUs); None: not checked. Derived from the
    # CPU for every kernel reached through the image's own entry or the EFI
    # stub's hand-over with the MMU off, which both turn the caches on
    # through the decompressor's table; not checked for the test kernel
    # alone or under UEFI firmware, which hands over with its own MMU on.
    page_directory: Optional[bool] = None
    # The EFI stub must refuse to boot: these console lines, in this order,
    # no kernel and no exception in the firmware.
    refusal: Optional[list] = None

    def __post_init__(self):
        if self.page_directory is None and self.entry is not None and self.boot == "image" and not self.uefi:
            self.page_directory = self.machine.cpu not in PROTECTION_UNIT_CPUS


def memory_tree(memory_nodes, chosen="", cells=1):
    """A minimal tree: root cell counts, /chosen, and the given memory nodes."""
    return (f"/dts-v1/;\n/ {{\n\t#address-cells = <{cells}>;\n\t#size-cells = <{cells}>;\n"
            f"\tchosen {{ {chosen} }};\n{memory_nodes}}};\n")


def memory_node(name, reg, usable=None):
    extra = f" quarn,usable-memory = <{usable}>;" if usable else ""
    return f"\t{name} {{ device_type = \"memory\"; reg = <{reg}>;{extra} }};\n"


def all_cases():
    cases = []
    # The test kernel alone, as the baseline: it runs on ARMv4 and in HYP mode.
    for name, machine in (("integratorcp-sa1100", integrator("sa1100")), ("virt-cortex-a15", virt("cortex-a15")),
                          ("virt-hyp-cortex-a15", virt("cortex-a15", hyp=True)), ("uboot", uboot())):
        cases.append(Case(f"direct.{name}", machine, entry=machine.load_addr, boot="kernel"))

    # QEMU's own loader (ATAGs on integratorcp and vexpress, its DTB on virt).
    for cpu in INTEGRATOR_CPUS:
        cases.append(Case(f"integratorcp-{cpu}", integrator(cpu), entry=0x8000))
    for cpu in ("cortex-a7", "cortex-a15"):
        cases.append(Case(f"virt-{cpu}", virt(cpu), entry=0x40008000))
        cases.append(Case(f"virt-hyp-{cpu}", virt(cpu, hyp=True), entry=0x40008000))
    cases.append(Case("vexpress-a9", vexpress_a9(), entry=0x60008000))

    # RAM-start check against a tree. QEMU's -dtb keeps /chosen and writes
    # the memory node (0x40000000, 256 MiB): the range clips it to
    # 0x45100000, rounded up to 0x45200000.
    cases.append(Case("dtb.qemu-usable-range", virt("cortex-a15"), entry=0x45208000,
                      qemu_dts=memory_tree(memory_node("memory", "0 0 0 0"),
                                           'quarn,usable-memory-range = <0 0x45100000 0 0x1000000>;', cells=2)))
    # The loader runs the image at 0x48100000: the guess is 0x48000000.
    high = 0x48100000
    cases.append(Case("dtb.banks-without-candidate", virt("cortex-a15", ram_mib=512), entry=0x40208000,
                      loader=Loader(high, dts=memory_tree(memory_node("memory@40100000", "0x40100000 0x1000000")
                                                          + memory_node("memory@50000000", "0x50000000 0x10000000")))))
    cases.append(Case("dtb.bank-holds-candidate", virt("cortex-a15", ram_mib=512), entry=0x48008000,
                      loader=Loader(high, dts=memory_tree(memory_node("memory@40000000", "0x40000000 0x20000000")))))
    cases.append(Case("dtb.usable-memory", virt("cortex-a15", ram_mib=512), entry=0x44408000,
                      loader=Loader(high, dts=memory_tree(memory_node("memory@40000000", "0x40000000 0x20000000",
                                                                      usable="0x44300000 0x2000000")))))
    cases.append(Case("dtb.integratorcp-banks", integrator("arm926"), entry=0x00408000,
                      loader=Loader(0x01000000, dts=memory_tree(memory_node("memory@300000", "0x300000 0x7d00000")))))
    cases.append(Case("dtb.no-tree", integrator("arm1176"), entry=0x8000, loader=Loader(0x01000000, r2=0)))

    # Entry modes and placements given by the tests' loader.
    cases.append(Case("loader.usr-angel-low-vector", integrator("arm926"), entry=0x8000,
                      loader=Loader(0x01000000, mode=USR, angel="low")))
    cases.append(Case("loader.usr-angel-vbar", virt("cortex-a15"), entry=0x40008000,
                      loader=Loader(0x41000000, mode=USR, angel="vbar")))
    cases.append(Case("loader.sys", integrator("arm1176"), entry=0x8000, loader=Loader(0x00800000, mode=SYS)))
    cases.append(Case("loader.hyp", virt("cortex-a15", hyp=True), entry=0x40008000,
                      loader=Loader(0x41000000, mode=HYP)))
    cases.append(Case("loader.svc-from-hyp-unmasked", virt("cortex-a15", hyp=True), entry=0x40008000,
                      loader=Loader(0x41000000, masks="none", abort="clear"), abort_set=False))
    # The kernel ends just below the common tail and overwrites the head
    # that has already run: no relocation.
    cases.append(Case("loader.kernel-ends-below-tail", virt("cortex-a15", ram_mib=512), entry=0x40008000,
                      loader=Loader(0, after_kernel_end=-0x1300,
                                    dts=memory_tree(memory_node("memory@40000000", "0x40000000 0x20000000")))))
    cases.append(Case("loader.image-at-0-arm926", integrator("arm926"), entry=0x8000, loader=Loader(0)))
    cases.append(Case("loader.image-at-0-cortex-a9", integrator("cortex-a9"), entry=0x8000, loader=Loader(0)))
    cases.append(Case("loader.unaligned-arm926", integrator("arm926"), entry=0x8000, loader=Loader(0x01000104)))
    cases.append(Case("loader.unaligned-relocated", virt("cortex-a15"), entry=0x40008000,
                      loader=Loader(0x40400104, masks="none")))

    # Every mode a boot loader may enter in, on an ARMv5 CPU and on a VMSA
    # one that has HYP mode (the HVC entry must follow only from HYP): the
    # kernel gets the loader's r1 and r2 and finds the entry status kept.
    for cpu, machine, address, angel in (("arm926", integrator("arm926"), 0x01000000, "low"),
                                         ("cortex-a15", virt("cortex-a15", hyp=True), 0x41000000, "vbar")):
        for mode in (FIQ, IRQ, ABT, UND, SYS, SVC, USR) + ((HYP,) if cpu == "cortex-a15" else ()):
            cases.append(Case(f"mode.{mode}-{cpu}", machine, entry=machine.ram_base + 0x8000,
                              loader=Loader(address, mode=mode, angel=angel if mode == USR else "none")))
    cases.append(Case("mode.fiq-arm1176", integrator("arm1176"), entry=0x8000, loader=Loader(0x01000000, mode=FIQ)))

    # kernel_base far above the image (a usable range 0x5100000 above the
    # RAM's start): the image runs from 0x180000, so its heap lies two
    # sections above the head's, and the decode's output 0x5200000 above it.
    for cpu in ("arm926", "arm1176", "cortex-a8", "arm946", "cortex-r5", "cortex-a15"):
        machine = virt(cpu) if cpu == "cortex-a15" else integrator(cpu)
        base = machine.ram_base
        far = memory_tree(memory_node("memory", f"{base:#x} 0x8000000"),
                          f"quarn,usable-memory-range = <{base + 0x5100000:#x} 0x1000000>;")
        cases.append(Case(f"cache-window.far-kernel-{cpu}", machine, entry=base + 0x05208000,
                          loader=Loader(base + 0x180000, dts=far)))

    # U-Boot's bootz runs the image in place at 0x40400000 with its own DTB.
    # U-Boot's own start takes seconds under emulation; allow for a busy machine.
    cases.append(Case("uboot.virt", uboot(), entry=0x40008000, timeout=60))
    cases.append(Case("uboot.virt-hyp", uboot(hyp=True), entry=0x40008000, timeout=60))

    # The hand-over from the EFI stub with the MMU off, the two states that
    # no firmware here leaves: the kernel region and the tree laid out as the
    # stub lays them out, the image where a firmware would have loaded it.
    efi_tree = memory_tree(memory_node("memory@40000000", "0x40000000 0x10000000"))
    cases.append(Case("efi-entry.hyp-mmu-off", virt("cortex-a15", hyp=True), entry=0x40208000, r1=0xFFFFFFFF,
                      loader=Loader(0x41000000, mode=HYP, dts=efi_tree, efi_image_addr=0x40208000)))
    cases.append(Case("efi-entry.svc-mmu-off", virt("cortex-a15"), entry=0x40208000, r1=0xFFFFFFFF,
                      loader=Loader(0x41000000, mode=SVC, dts=efi_tree, efi_image_addr=0x40208000)))
    # The firmware's masks stay: IRQ and FIQ unmasked at the hand-over are
    # unmasked at the kernel's entry.
    cases.append(Case("efi-entry.svc-mmu-off-unmasked", virt("cortex-a7"), entry=0x40208000, r1=0xFFFFFFFF,
                      if_masked=False, abort_set=False,
                      loader=Loader(0x41000000, mode=SVC, masks="none", abort="clear", dts=efi_tree,
                                    efi_image_addr=0x40208000)))

    # Started by UEFI firmware: the EFI stub prepares the tree and tables,
    # exits boot services and hands over to the decompressor.
    cases.append(Case("uefi.edk2", edk2(), entry=0, uefi=Uefi("edk2", append="console=ttyAMA0 root=/dev/vda quiet"),
                      timeout=60))
    cases.append(Case("uefi.edk2-novamap", edk2(), entry=0, uefi=Uefi("edk2", append="efi=novamap", novamap=True),
                      timeout=60))
    cases.append(Case("uefi.edk2-disk", edk2(), entry=0, uefi=Uefi("edk2", disk=True), timeout=60))
    board = ("/dts-v1/;\n/memreserve/ 0x48000000 0x1000;\n/ {\n\t#address-cells = <1>;\n\t#size-cells = <1>;\n"
             "\tquarn-test-board { compatible = \"quarn,test-board\"; };\n"
             "\tmemory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x20000000>; };\n"
             "\tchosen { bootargs = \"from the board tree\"; };\n};\n")
    cases.append(Case("uefi.edk2-dtb-file", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", disk=True, shell_args="dtb=\\board.dtb", board_dts=board)))
    cases.append(Case("uefi.uboot", uboot_efi(), entry=0, uefi=Uefi("uboot"), timeout=60))
    cases.append(Case("uefi.uboot-hyp", uboot_efi(hyp=True), entry=0, mode=HYP, uefi=Uefi("uboot"), timeout=60))
    # The initrd, TPM event log and random seed tables.
    cases.append(Case("uefi.edk2-initrd-tpm", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", append="console=ttyAMA0", initrd=300000, tpm=True)))
    cases.append(Case("uefi.edk2-initrd-files", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", disk=True, shell_args="initrd=\\first.img initrd=boot/second.img",
                                initrd_files=(("first.img", 70001), ("boot/second.img", 4095)), tpm=True,
                                # A start that fails in the device-tree step, so that the
                                # second finds final events logged since the first's copy.
                                shell_before="fs0:\\quarn.efi dtb=\\missing.dtb")))
    cases.append(Case("uefi.edk2-rng", edk2(), entry=0, timeout=40, uefi=Uefi("edk2", rng=True, second_boot=True)))
    cases.append(Case("uefi.edk2-seed-variable", edk2(), entry=0, timeout=40,
                      uefi=Uefi("edk2", disk=True, shell_args="", rng=True, vars=True, seed_variable=24,
                                second_boot=True)))
    cases.append(Case("uefi.uboot-tpm-rng", uboot_efi(), entry=0, uefi=Uefi("uboot", append="console=ttyAMA0", tpm=True, rng=True),
                      timeout=60))

    # Graphics output: QEMU's ramfb under EDK2 (a linear 800x600 output).
    ramfb = ["-device", "ramfb"]
    cases.append(Case("uefi.edk2-ramfb", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", append="console=ttyAMA0", devices=ramfb, framebuffer=(800, 600, "bgr"))))
    cases.append(Case("uefi.edk2-ramfb-mode", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", append="video=efifb:1024x768", devices=ramfb,
                                framebuffer=(1024, 768, "bgr"))))
    cases.append(Case("uefi.edk2-ramfb-list", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", append="video=efifb:list", devices=ramfb, framebuffer=(800, 600, "bgr"),
                                mode_list=True)))
    # A bridge with a device behind it, the configuration window below 4 GiB.
    bridge = ["-device", "pci-bridge,id=br1,chassis_nr=1", "-device", "virtio-rng-pci,bus=br1,addr=2"]
    for name, append, bus_master in (("uefi.edk2-pci-dma-off", "efi=disable_early_pci_dma", False),
                                     ("uefi.edk2-pci-dma-kept", "console=ttyAMA0", True)):
        machine = edk2()
        machine.args[1] = "virt,highmem=off"
        cases.append(Case(name, machine, entry=0, timeout=60,
                          uefi=Uefi("edk2", append=append, devices=bridge, bridge_bus_master=bus_master)))

    # Device trees that cannot be read: the RAM-start check keeps its guess
    # (0, on integratorcp), on the ARMv4 rows without BX, on ARMv4T and on
    # ARMv5. The aligned, intact tree is read on each (its bank rounds up to
    # 0x400000).
    armv4_tree = memory_tree(memory_node("memory@300000", "0x300000 0x7d00000"),
                             "damaged = <0x11111111 0x22222222>;")
    for cpu in ("sa1100", "sa1110", "ti925t", "arm926"):
        for name, entry, loader in (
                ("aligned", 0x408000, Loader(0x01000000, dts=armv4_tree)),
                ("unaligned", 0x8000, Loader(0x01000000, dts=armv4_tree, dtb_offset=4)),
                ("property-length-minus-12", 0x8000,
                 Loader(0x01000000, dts=armv4_tree, dtb_damage="property-length-minus-12")),
                ("reservations-without-end", 0x8000,
                 Loader(0x01000000, dts=armv4_tree, dtb_damage="reservations-without-end"))):
            cases.append(Case(f"dtb.{cpu}-{name}", integrator(cpu), entry=entry, loader=loader))

    # Trees and files named by "dtb=" that the EFI stub cannot use: it
    # refuses to boot with its lines and returns to the firmware.
    damaged_board = ("/dts-v1/;\n/memreserve/ 0x48000000 0x1000;\n/ {\n\t#address-cells = <1>;\n"
                     "\t#size-cells = <1>;\n\tdamaged = <0x11111111 0x22222222>;\n"
                     "\tmemory@40000000 { device_type = \"memory\"; reg = <0x40000000 0x20000000>; };\n"
                     "\tchosen { bootargs = \"from the board tree\"; };\n};\n")
    unusable_tree = ["EFI stub: ERROR: Unable to construct new device tree.",
                     "EFI stub: ERROR: Failed to update FDT and exit boot services"]
    for damage in ("property-length-minus-12", "reservations-without-end"):
        cases.append(Case(f"uefi.edk2-dtb-{damage}", edk2(), timeout=60, refusal=unusable_tree,
                          uefi=Uefi("edk2", disk=True, shell_args="dtb=\\board.dtb", board_dts=damaged_board,
                                    board_damage=damage)))
        cases.append(Case(f"uefi.uboot-dtb-{damage}", uboot_efi(), timeout=60, refusal=unusable_tree,
                          uefi=Uefi("uboot", uboot_disk_args="dtb=\\board.dtb", board_dts=damaged_board,
                                    board_damage=damage)))
    cases.append(Case("uefi.edk2-dtb-directory", edk2(), timeout=60,
                      refusal=["EFI stub: ERROR: Failed to read file", "EFI stub: ERROR: Failed to load device tree!",
                               "EFI stub: ERROR: Failed to update FDT and exit boot services"],
                      uefi=Uefi("edk2", disk=True, shell_args="dtb=\\sub", board_dts=damaged_board,
                                esp_dirs=["sub"])))

    # Secure Boot under EDK2. With -kernel the firmware starts the image
    # before it connects any disk, and in user mode it refuses its own
    # shell, so the tree named by "dtb=" is served by -initrd. In user mode
    # the stub ignores it and boots with the firmware's tree; an image the
    # firmware cannot verify against db never starts.
    served_tree = "dtb=initrd noinitrd"
    for name, append in (("dtb-ignored", served_tree), ("dtb-ignored-quiet", served_tree + " quiet")):
        cases.append(Case(f"uefi.edk2-secure-boot-{name}", edk2(), entry=0, timeout=60,
                          uefi=Uefi("edk2", append=append, initrd_dts=board, secure_boot="user-mode")))
    for name, signed_by in (("unsigned", None), ("other-key", "other")):
        cases.append(Case(f"uefi.edk2-secure-boot-{name}", edk2(), timeout=10,
                          uefi=Uefi("edk2", append=served_tree, initrd_dts=board, secure_boot="user-mode",
                                    signed_by=signed_by)))
    cases.append(Case("uefi.edk2-setup-mode-dtb", edk2(), entry=0, timeout=60,
                      uefi=Uefi("edk2", append=served_tree, initrd_dts=board, secure_boot="setup-mode")))

    # Payloads that must never reach the kernel.
    for payload in ("corrupt", "wrong-format", "truncated"):
        cases.append(Case(f"bad-payload.{payload}", virt("cortex-a15"), payload=payload, timeout=12))
    return cases


def find(name):
    for case in all_cases():
        if case.name == name:
            return case
    raise KeyError(name)
