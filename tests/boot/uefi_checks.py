"""What the EFI stub leaves for the kernel, read back from the tree and the
tables the test kernel dumped (quarn-test-kernel.dtb, .uefi), checked
against what the firmware was given."""
import os
import struct

MEMRESERVE_GUID = bytes.fromhex("c6b08e88de8ef54fa8f09aee5cb977c2")
BOOT_MEMORY_MAP_GUID = bytes.fromhex("3f680f808bd03a42a293965c3c6fe2b4")
CPU_STATE_GUID = bytes.fromhex("aae479ef3d3c8949b90207a943e550d2")
EFI_MEMORY_RUNTIME = 1 << 63
EFI_LOADER_CODE = 1
RUNTIME_VA_BASE = 0x20000000
PAGE = 4096


def records(path):
    """tag -> list of (address, bytes)."""
    found = {}
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos + 12 <= len(data):
        tag, address, length = struct.unpack_from("<3I", data, pos)
        pos += 12
        found.setdefault(tag, []).append((address, data[pos:pos + length]))
        pos += length
    return found


def descriptors(blob, desc_size, map_size):
    out = []
    for off in range(0, map_size - desc_size + 1, desc_size):
        kind, phys, virt, pages, attr = struct.unpack_from("<I4xQQQQ", blob, off)
        out.append({"type": kind, "phys": phys, "virt": virt, "pages": pages, "attr": attr})
    return out


def check_source_tree(fdt, tree, faults):
    """Whose tree the stub built on: "file", the one "dtb=" named (the
    cases' files have /quarn-test-board), or "firmware", QEMU's own."""
    import libfdt
    # Looked up without getprop, whose binding drops a reference to None
    # for every property it does not find.
    has_board_node = fdt.path_offset("/quarn-test-board", quiet=[libfdt.FDT_ERR_NOTFOUND]) >= 0
    if tree == "file" and not has_board_node:
        faults.append("the kernel's tree is not the one named by dtb=")
    if tree == "firmware" and (has_board_node or libfdt.fdt_node_check_compatible(fdt._fdt, 0, "linux,dummy-virt")):
        faults.append("the kernel's tree is not the firmware's")


def check(dtb, uefi_file, expect, faults, kernel_cpsr, heap_end):
    """expect: dict with bootargs (str or None), novamap (bool), mode (0x13 or 0x1a), and
    optionally bootargs_suffix and tree (see check_source_tree)."""
    import libfdt
    fdt = libfdt.Fdt(dtb)
    if fdt.num_mem_rsv() != 0:
        faults.append(f"the new tree keeps {fdt.num_mem_rsv()} memory reservations")
    chosen = fdt.path_offset("/chosen")

    def prop(name, quiet=False):
        try:
            return bytes(fdt.getprop(chosen, name))
        except libfdt.FdtException:
            if not quiet:
                faults.append(f"/chosen has no {name}")
            return None

    bootargs = prop("bootargs", quiet=True)
    want = expect["bootargs"]
    suffix = expect.get("bootargs_suffix")
    if suffix is not None:
        # The shell passes its whole command line, the image's own path first.
        if bootargs is None or not bootargs.endswith(suffix.encode() + b"\0"):
            faults.append(f"bootargs is {bootargs!r}, expected it to end with {suffix!r}")
    elif want is None and bootargs is not None:
        faults.append(f"/chosen has bootargs {bootargs!r} although there were no load options")
    if want is not None and bootargs != want.encode() + b"\0":
        faults.append(f"bootargs is {bootargs!r}, expected {want!r}")
    if expect.get("tree") is not None:
        check_source_tree(fdt, expect["tree"], faults)
    systab = prop("quarn,uefi-system-table")
    mmap = [prop("quarn,uefi-mmap-" + n) for n in ("start", "size", "desc-size", "desc-ver")]
    if systab is None or None in mmap:
        return
    if len(systab) != 8 or len(mmap[0]) != 8 or any(len(v) != 4 for v in mmap[1:]):
        faults.append("a UEFI property of /chosen has the wrong width")
        return
    if not os.path.exists(uefi_file):
        faults.append("the test kernel wrote no UEFI tables")
        return
    recs = records(uefi_file)
    (systab_addr, _), = recs[1]
    if struct.unpack(">Q", systab)[0] != systab_addr or systab_addr == 0:
        faults.append("quarn,uefi-system-table does not name the system table")
    (_, entries), = recs[2]
    tables = {entries[i:i + 16]: struct.unpack_from("<I", entries, i + 16)[0] for i in range(0, len(entries), 20)}
    dumped = {address: data for address, data in recs.get(3, [])}
    for name, guid in (("memreserve", MEMRESERVE_GUID), ("boot memory map", BOOT_MEMORY_MAP_GUID),
                       ("CPU state", CPU_STATE_GUID)):
        if guid not in tables:
            faults.append(f"no {name} configuration table")
            return
    if dumped[tables[MEMRESERVE_GUID]] != bytes(16):
        faults.append("the memreserve record is not all zeros")
    cpsr_before, sctlr_before, cpsr_after, sctlr_after = struct.unpack("<4I", dumped[tables[CPU_STATE_GUID]])
    if cpsr_before & 0x1F != expect["mode"] or cpsr_after & 0x1F != expect["mode"]:
        faults.append(f"CPU state record: CPSR {cpsr_before:#x} / {cpsr_after:#x}, expected mode {expect['mode']:#x}")
    if not sctlr_before & 1 or not sctlr_after & 1:
        faults.append("CPU state record: the firmware's MMU is not recorded as on")
    # In HYP mode the kernel is entered through an exception, which masks
    # interrupts; otherwise the firmware's mode and masks stay.
    compare = 0x1F if expect["mode"] == 0x1A else 0x1DF
    if kernel_cpsr & compare != cpsr_after & compare:
        faults.append(f"the kernel was entered with CPSR {kernel_cpsr:#x}, not the mode and masks the firmware "
                      f"left ({cpsr_after:#x})")
    table_addr = tables[BOOT_MEMORY_MAP_GUID]
    table = dumped[table_addr]
    map_size, desc_size, desc_ver, _key, buff_size = struct.unpack_from("<5I", table)
    start = struct.unpack(">Q", mmap[0])[0]
    size, dsize, dver = (struct.unpack(">I", v)[0] for v in mmap[1:])
    if (start, size, dsize, dver) != (table_addr + 24, map_size, desc_size, desc_ver):
        faults.append(f"/chosen's memory-map properties ({start:#x}, {size}, {dsize}, {dver}) do not match the "
                      f"boot memory map table ({table_addr + 24:#x}, {map_size}, {desc_size}, {desc_ver})")
    descs = descriptors(table[24:], desc_size, map_size)
    if (4 in recs) and recs[4][0][1] != table[24:24 + map_size]:
        faults.append("the memory map named by /chosen differs from the published table")
    runtime = [d for d in descs if d["attr"] & EFI_MEMORY_RUNTIME]
    if not runtime:
        faults.append("the final memory map has no runtime descriptors")
    last = RUNTIME_VA_BASE
    for d in runtime:
        if expect["novamap"]:
            if d["virt"] != d["phys"]:
                faults.append(f"runtime region {d['phys']:#x} has virtual address {d['virt']:#x} under novamap")
        elif d["virt"] < last or (d["virt"] - d["phys"]) & 0xFFFF:
            faults.append(f"runtime region {d['phys']:#x} has virtual address {d['virt']:#x}")
        else:
            last = d["virt"] + d["pages"] * PAGE
    # The image's own pages (loader code) reach to the end of boot_heap.
    heap_pages = (heap_end + PAGE - 1) // PAGE
    if not any(d["type"] == EFI_LOADER_CODE and d["pages"] >= heap_pages for d in descs):
        faults.append("no loader-code region of the final map covers the image up to the end of its heap")
