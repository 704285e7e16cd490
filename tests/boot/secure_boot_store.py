"""Secure Boot keys put straight into an EDK2 variable store: PK, KEK and db
appended to a flash file that one boot of the firmware has formatted, each
an authenticated variable holding one X.509 certificate. The firmware
trusts what its store holds when it starts, so no enrolling step is needed:
with PK present it boots in user mode and checks every image against db.

The flash file: a firmware-volume header (its length at FV_HEADER_LENGTH_AT),
then the variable-store header, then the variables one after another, each
header at a 4-byte boundary; the first header without the start id ends the
list, and the free space after it reads 0xff.
"""
import struct
import uuid

FV_HEADER_LENGTH_AT = 48                # u16 in the firmware-volume header
FV_SIGNATURE_AT, FV_SIGNATURE = 40, b"_FVH"
STORE_GUID = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792")  # authenticated-variable store
STORE_HEADER = struct.Struct("<16sIBBHI")  # GUID, size, format, state, reserved
STORE_FORMATTED, STORE_HEALTHY = 0x5A, 0xFE

# start id, state, reserved, attributes, monotonic count, time stamp,
# public-key index, name size, data size, vendor GUID
VARIABLE_HEADER = struct.Struct("<HBBIQ16sIII16s")
VARIABLE_START_ID = 0x55AA
VARIABLE_ADDED = 0x3F
VARIABLE_ALIGNMENT = 4

NON_VOLATILE, BOOTSERVICE_ACCESS, RUNTIME_ACCESS = 0x1, 0x2, 0x4
TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20
KEY_ATTRIBUTES = NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS | TIME_BASED_AUTHENTICATED_WRITE_ACCESS

GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")        # PK, KEK
IMAGE_SECURITY_DATABASE = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")  # db
CERT_X509 = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
SIGNATURE_LIST_HEADER = struct.Struct("<16sIII")  # type, list size, header size, signature size
# The owner of the keys this module writes (any GUID will do).
OWNER = uuid.UUID("5172e9b0-8a3c-4c7e-9d1f-6b2a0e4d3c18")


class StoreError(Exception):
    pass


def signature_list(der, owner=OWNER):
    """An EFI_SIGNATURE_LIST of one X.509 certificate (DER)."""
    entry = owner.bytes_le + der
    return SIGNATURE_LIST_HEADER.pack(CERT_X509.bytes_le, SIGNATURE_LIST_HEADER.size + len(entry), 0,
                                      len(entry)) + entry


def variable(name, vendor, data, attributes=KEY_ATTRIBUTES):
    """A variable as the store holds it: header, UTF-16 name with its NUL,
    data (no padding)."""
    encoded = (name + "\0").encode("utf-16-le")
    header = VARIABLE_HEADER.pack(VARIABLE_START_ID, VARIABLE_ADDED, 0, attributes, 0, bytes(16), 0,
                                  len(encoded), len(data), vendor.bytes_le)
    return header + encoded + data


def store_bounds(flash):
    """(offset of the first variable header, end of the store)."""
    if flash[FV_SIGNATURE_AT:FV_SIGNATURE_AT + 4] != FV_SIGNATURE:
        raise StoreError("no firmware-volume header: the flash file has not been formatted by the firmware")
    start, = struct.unpack_from("<H", flash, FV_HEADER_LENGTH_AT)
    guid, size, form, state, _, _ = STORE_HEADER.unpack_from(flash, start)
    if uuid.UUID(bytes_le=guid) != STORE_GUID or form != STORE_FORMATTED or state != STORE_HEALTHY:
        raise StoreError("no healthy authenticated-variable store after the firmware-volume header")
    return start + STORE_HEADER.size, start + size


def align(offset):
    return (offset + VARIABLE_ALIGNMENT - 1) & ~(VARIABLE_ALIGNMENT - 1)


def list_end(flash, first, end):
    """Where the next variable goes: the first header without the start id."""
    offset = first
    while offset + VARIABLE_HEADER.size <= end:
        start_id, _, _, _, _, _, _, name_size, data_size, _ = VARIABLE_HEADER.unpack_from(flash, offset)
        if start_id != VARIABLE_START_ID:
            return offset
        offset = align(offset + VARIABLE_HEADER.size + name_size + data_size)
    raise StoreError("the variable store is full")


def append_variables(path, variables):
    """Appends the given store-form variables to the formatted flash file."""
    with open(path, "r+b") as f:
        flash = bytearray(f.read())
        first, end = store_bounds(flash)
        offset = list_end(flash, first, end)
        for var in variables:
            if offset + len(var) > end:
                raise StoreError("no room for the keys in the variable store")
            if flash[offset:offset + len(var)] != b"\xff" * len(var):
                raise StoreError(f"the store's free space at {offset:#x} is not erased")
            flash[offset:offset + len(var)] = var
            offset = align(offset + len(var))
        f.seek(0)
        f.write(flash)


def enroll(path, pk_der, kek_der, db_der):
    """PK, KEK and db, each one certificate: the next boot is in user mode."""
    append_variables(path, [variable("KEK", GLOBAL_VARIABLE, signature_list(kek_der)),
                            variable("PK", GLOBAL_VARIABLE, signature_list(pk_der)),
                            variable("db", IMAGE_SECURITY_DATABASE, signature_list(db_der))])
