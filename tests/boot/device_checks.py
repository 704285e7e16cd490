"""The framebuffer-information table and the PCI bridges' command registers
that the test kernel reports, checked against the firmware's graphics mode
(as the mode list shows it) and against "efi=disable_early_pci_dma"."""
import re
import struct

KEY_PROMPT = "Press any key to continue (or wait 10 seconds)"
FRAMEBUFFER_LINE = re.compile(r"^quarn-test-kernel: framebuffer=([0-9a-f]{128})\r?$", re.M)
BRIDGE_LINE = re.compile(r"^quarn-test-kernel: pci-bridge=(\S+) command=([0-9a-f]{8})\r?$", re.M)
MODE_LINE = re.compile(r"^Mode +(\d+) (.)(.): Resolution (\d+)x(\d+)-(\S*)\r?$", re.M)
LIST_HEAD = re.compile(r"^Available graphics modes are 0-(\d+)\r?$", re.M)
EXIT_LINE = "EFI stub: Exiting boot services..."
# Sizes and positions of red, green, blue and reserved for the two formats
# of 8 bits a colour.
COLOURS = {"rgb": (8, 0, 8, 8, 8, 16, 8, 24), "bgr": (8, 16, 8, 8, 8, 0, 8, 24)}
# The bytes of the 64 that no field names.
UNNAMED = list(range(0, 0x0f)) + [0x10, 0x11] + list(range(0x20, 0x24)) + list(range(0x2e, 0x32)) + [0x34, 0x35,
                                                                                                     0x3e, 0x3f]
KEY_WAIT_LIMIT = 5.0  # seconds after the key; the list's own timeout is 10


def check(uefi, run, faults):
    tables = FRAMEBUFFER_LINE.findall(run.output)
    if uefi.framebuffer is None:
        if tables:
            faults.append("a framebuffer-information table without a graphics output")
    elif len(tables) != 1:
        faults.append(f"expected one framebuffer-information table, found {len(tables)}")
    else:
        check_framebuffer(bytes.fromhex(tables[0]), uefi.framebuffer, faults)
    if uefi.mode_list:
        check_mode_list(run, uefi.framebuffer, faults)
    if uefi.bridge_bus_master is not None:
        check_bridge(run.output, uefi.bridge_bus_master, faults)


def check_framebuffer(record, mode, faults):
    width, height, name = mode
    got_width, got_height, depth, base_low, size = struct.unpack_from("<3H2I", record, 0x12)
    line_length, = struct.unpack_from("<H", record, 0x24)
    page_count, = struct.unpack_from("<H", record, 0x32)
    capabilities, base_high = struct.unpack_from("<2I", record, 0x36)
    want = {"type": 0x70, "width": width, "height": height, "depth": 32, "line length": width * 4,
            "size": width * 4 * height, "colours": COLOURS[name], "pages": 1, "capabilities": 1, "base high": 0}
    got = {"type": record[0x0f], "width": got_width, "height": got_height, "depth": depth, "line length": line_length,
           "size": size, "colours": tuple(record[0x26:0x2e]), "pages": page_count, "capabilities": capabilities,
           "base high": base_high}
    for key, value in want.items():
        if got[key] != value:
            faults.append(f"framebuffer-information {key}: got {got[key]}, expected {value}")
    if base_low == 0:
        faults.append("the framebuffer-information table has no framebuffer base")
    if any(record[i] for i in UNNAMED):
        faults.append(f"the framebuffer-information table has bytes outside its fields: {record.hex()}")


def check_mode_list(run, mode, faults):
    head = LIST_HEAD.findall(run.output)
    modes = MODE_LINE.findall(run.output)
    if len(head) != 1 or "  * = current mode" not in run.output or "  - = unusable mode" not in run.output:
        faults.append("the mode list has no heading and legend")
        return
    if [int(m[0]) for m in modes] != list(range(int(head[0]) + 1)):
        faults.append(f"the mode list shows modes {[m[0] for m in modes]} of 0-{head[0]}")
    current = [m for m in modes if m[1] == "*"]
    if len(current) != 1 or (int(current[0][3]), int(current[0][4]), current[0][5]) != mode:
        faults.append(f"the current mode in the list is {current}, the table describes {mode}")
    # The wait ends with the key typed, not with its 10 s timeout.
    prompt_at = run.raw.find(KEY_PROMPT.encode())
    exit_at = run.raw.find(EXIT_LINE.encode(), max(prompt_at, 0))
    if prompt_at < 0 or exit_at < 0 or not run.sent:
        faults.append("no key prompt, or no exit of boot services after it")
        return
    exit_time = next(t for end, t in run.arrivals if end >= exit_at + len(EXIT_LINE))
    if exit_time < run.sent[0]:
        faults.append("the boot went on before the key was typed")
    elif exit_time - run.sent[0] > KEY_WAIT_LIMIT:
        faults.append(f"the boot went on {exit_time - run.sent[0]:.1f} s after the key: the key was not read")


def check_bridge(output, bus_master, faults):
    bridges = BRIDGE_LINE.findall(output)
    if len(bridges) != 1:
        faults.append(f"expected one PCI bridge on bus 0, found {bridges}")
        return
    command = int(bridges[0][1], 16)
    if bool(command & 0x4) != bus_master:
        faults.append(f"bridge {bridges[0][0]}: command {command:#06x}, bus mastering expected "
                      f"{'on' if bus_master else 'off'}")
    if not command & 0x2:
        faults.append(f"bridge {bridges[0][0]}: command {command:#06x} lost its memory-space enable")
