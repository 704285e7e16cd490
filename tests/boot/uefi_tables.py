"""The initrd, TPM event log and random seed tables that the EFI stub
installs, checked from what the test kernel dumped (quarn-test-kernel.uefi),
and the devices and inputs their boot cases need: swtpm, virtio-rng, a
writable variable store, initrd files."""
import hashlib
import os
import shutil
import struct
import subprocess
import time

import uefi_checks

INITRD_GUID = bytes.fromhex("27e46855fc683d4fac74ca555231cc68")
TPM_LOG_GUID = bytes.fromhex("b09c79b7a2ec434996671fae07b747fa")
SEED_GUID = bytes.fromhex("bce5e11ceb7cf24281e58aadf180f57b")
FINAL_EVENTS_GUID = bytes.fromhex("96d02e1ee2305442bd89863bbef82325")
SEED_VARIABLE_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
EDK2_CODE = "/usr/share/AAVMF/AAVMF32_CODE.fd"
EDK2_VARS = "/usr/share/AAVMF/AAVMF32_VARS.fd"
EV_NO_ACTION, EV_EVENT_TAG = 3, 6
LOAD_OPTIONS_TAG = 0x8F3B22ED
MEASURED_LINE = "EFI stub: Measured initrd data into PCR 9"


def random_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def start_swtpm(workdir):
    """A TPM 2.0 whose state lives in the case's directory; returns the
    process and QEMU's arguments for it."""
    state = os.path.join(workdir, "tpm")
    os.makedirs(state, exist_ok=True)
    sock = os.path.join(state, "sock")
    proc = subprocess.Popen(["swtpm", "socket", "--tpm2", "-t", "--tpmstate", f"dir={state}",
                             "--ctrl", f"type=unixio,path={sock}"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.05)
    else:
        proc.kill()
        raise RuntimeError("swtpm did not start")
    return proc, ["-chardev", f"socket,id=chrtpm,path={sock}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
                  "-device", "tpm-tis-device,tpmdev=tpm0"]


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()


def pflash_args(args, workdir, store=EDK2_VARS):
    """EDK2 from two pflash drives, the variables in a copy of the store (by
    default the firmware's empty vars file) that stays for the case's next
    boot."""
    vars_file = os.path.join(workdir, "vars.fd")
    if not os.path.exists(vars_file):
        shutil.copy(store, vars_file)
    i = args.index("-bios")
    del args[i:i + 2]
    return args + ["-drive", f"if=pflash,format=raw,unit=0,file={EDK2_CODE},readonly=on",
                   "-drive", f"if=pflash,format=raw,unit=1,file={vars_file}"]


def seed_variable_line(data):
    return f"setvar RandomSeed -guid {SEED_VARIABLE_GUID} -nv -bs -rt ={data.hex()}\r\n"


def read_dump(path):
    """(tables: guid -> address, dumped: address -> bytes, initrd bytes)"""
    found = uefi_checks.records(path)
    (_, entries), = found[2]
    tables = {entries[i:i + 16]: struct.unpack_from("<I", entries, i + 16)[0] for i in range(0, len(entries), 20)}
    dumped = {address: blob for address, blob in found.get(3, [])}
    initrd = found.get(5, [(0, None)])[0][1]
    return tables, dumped, initrd


def algorithms(log):
    """Digest sizes by algorithm from the Spec ID header event, or None."""
    pcr, kind = struct.unpack_from("<II", log)
    (size,) = struct.unpack_from("<I", log, 28)
    if pcr != 0 or kind != EV_NO_ACTION or log[8:28] != bytes(20) or log[32:48] != b"Spec ID Event03\0":
        return None, 0
    (n,) = struct.unpack_from("<I", log, 56)
    return {struct.unpack_from("<H", log, 60 + 4 * i)[0]: struct.unpack_from("<H", log, 62 + 4 * i)[0]
            for i in range(n)}, 32 + size


def events(blob, offset, sizes, count=None):
    """Crypto-agile events from offset on: (pcr, type, data, raw bytes)."""
    out = []
    while offset + 12 <= len(blob) and (count is None or len(out) < count):
        pcr, kind, digests = struct.unpack_from("<III", blob, offset)
        pos = offset + 12
        for _ in range(digests):
            (alg,) = struct.unpack_from("<H", blob, pos)
            pos += 2 + sizes[alg]
        (size,) = struct.unpack_from("<I", blob, pos)
        end = pos + 4 + size
        out.append((pcr, kind, blob[pos + 4:end], blob[offset:end]))
        offset = end
    return out


def check(case, run, faults):
    """Returns the seed bytes the kernel found (or None)."""
    uefi = case.uefi
    dump = os.path.join(run.workdir, "quarn-test-kernel.uefi")
    if not os.path.exists(dump):
        faults.append("the test kernel wrote no UEFI tables")
        return None
    tables, dumped, initrd = read_dump(dump)

    want = expected_initrd(case, run.workdir)
    if want is None:
        if INITRD_GUID in tables:
            faults.append("an initrd table although no initrd was given")
    elif INITRD_GUID not in tables:
        faults.append("no initrd table")
    else:
        base, size = struct.unpack("<II", dumped[tables[INITRD_GUID]])
        if size != len(want) or base % 4096:
            faults.append(f"initrd table: base {base:#x}, size {size}; expected a page and {len(want)} bytes")
        elif initrd is None or hashlib.sha256(initrd).digest() != hashlib.sha256(want).digest():
            faults.append("the bytes at the initrd table's base differ from the initrd given")
    measured = MEASURED_LINE in run.output
    if measured != (uefi.tpm and uefi.initrd is not None):
        faults.append(f"the line {MEASURED_LINE!r} is {'shown' if measured else 'missing'}")

    if uefi.tpm:
        check_tpm_log(tables, dumped, faults)
    elif TPM_LOG_GUID in tables:
        faults.append("a TPM event log table without a TPM")

    # A virtio-rng device among the case's further devices is a source too.
    rng = uefi.rng or any("virtio-rng" in arg for arg in uefi.devices)
    if not rng and uefi.seed_variable is None:
        if SEED_GUID in tables:
            faults.append("a random seed table without a source")
        return None
    if SEED_GUID not in tables:
        faults.append("no random seed table")
        return None
    record = dumped[tables[SEED_GUID]]
    return record[4:4 + struct.unpack_from("<I", record)[0]]


def expected_initrd(case, workdir):
    uefi = case.uefi
    if uefi.initrd is not None:
        with open(os.path.join(workdir, "initrd.img"), "rb") as f:
            return f.read()
    if uefi.initrd_files:
        data = b""
        for name, _ in uefi.initrd_files:
            with open(os.path.join(workdir, "esp", name), "rb") as f:
                data += f.read()
        return data
    return None


def check_tpm_log(tables, dumped, faults):
    if TPM_LOG_GUID not in tables:
        faults.append("no TPM event log table")
        return
    record = dumped[tables[TPM_LOG_GUID]]
    size, final_size, version = struct.unpack_from("<IIB", record)
    log = record[9:9 + size]
    if version != 2:
        faults.append(f"TPM event log version {version}, expected 2")
        return
    if len(log) != size or record[9 + size:12 + size] != bytes(3):
        faults.append("the TPM event log record is cut or its tail is not zero")
        return
    sizes, header_size = algorithms(log)
    if sizes is None:
        faults.append("the TPM event log does not start with the Spec ID event")
        return
    logged = events(log, header_size, sizes)
    if not any(pcr == 9 and kind == EV_EVENT_TAG and data[:4] == struct.pack("<I", LOAD_OPTIONS_TAG)
               and data[8:] == b"LOADED_IMAGE::LoadOptions\0" for pcr, kind, data, _ in logged):
        faults.append("the TPM event log holds no tagged event of the load options in PCR 9")
    if FINAL_EVENTS_GUID not in tables:
        faults.append("the firmware has no final-events table")
        return
    table = dumped[tables[FINAL_EVENTS_GUID]]
    (count,) = struct.unpack_from("<Q", table, 8)
    # At the time of the copy the final-events table held the events that
    # the copied log holds too; the events after them came later.
    copied = {raw for _, _, _, raw in logged}
    then = 0
    for _, _, _, raw in events(table, 16, sizes, count):
        if raw not in copied:
            break
        then += len(raw)
    if final_size != then:
        faults.append(f"final-events size {final_size}, but the firmware's table held {then} bytes of the "
                      f"copied events ({count} events now)")
    if count == 0:
        faults.append("the firmware logged no final events after the copy")


def compare_boots(case, first, second, faults):
    """Seeds of two boots on the same machine (and variable store)."""
    uefi = case.uefi
    if first is None or second is None:
        return
    variable = uefi.seed_variable or 0
    if len(first) != 32 + variable:
        faults.append(f"first boot: a seed of {len(first)} bytes, expected {32 + variable}")
    if len(second) != 32:
        faults.append(f"second boot: a seed of {len(second)} bytes, expected 32 (the variable must be gone)")
    if first[:32] == second[:32]:
        faults.append("the protocol's seed bytes are the same on both boots")
    if variable and first[32:] != seed_variable_data_of(uefi):
        faults.append("the seed does not carry the RandomSeed variable's bytes after the protocol's")


def seed_variable_data_of(uefi):
    # Fixed, so that the check knows them; the seed's protocol part differs.
    return bytes((0x5A + 7 * i) & 0xFF for i in range(uefi.seed_variable))
