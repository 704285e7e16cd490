"""The store writer appends after the firmware's last variable and refuses a
flash file it cannot trust to hold the keys where the firmware looks."""
import os
import struct
import tempfile
import unittest
import uuid

import secure_boot_store as store

FV_HEADER_LENGTH = 72
STORE_SIZE = 0x400


def formatted_flash(existing=(), fill=0xFF):
    """A small flash file as the firmware formats it, holding the given
    store-form variables."""
    flash = bytearray(FV_HEADER_LENGTH + STORE_SIZE)
    flash[store.FV_SIGNATURE_AT:store.FV_SIGNATURE_AT + 4] = store.FV_SIGNATURE
    struct.pack_into("<H", flash, store.FV_HEADER_LENGTH_AT, FV_HEADER_LENGTH)
    store.STORE_HEADER.pack_into(flash, FV_HEADER_LENGTH, store.STORE_GUID.bytes_le, STORE_SIZE,
                                 store.STORE_FORMATTED, store.STORE_HEALTHY, 0, 0)
    offset = FV_HEADER_LENGTH + store.STORE_HEADER.size
    flash[offset:] = bytes([fill]) * (len(flash) - offset)
    for var in existing:
        flash[offset:offset + len(var)] = var
        offset = store.align(offset + len(var))
    return flash


class StoreTest(unittest.TestCase):
    def append(self, flash, variables):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "vars.fd")
            with open(path, "wb") as f:
                f.write(flash)
            store.append_variables(path, variables)
            with open(path, "rb") as f:
                return f.read()

    def test_keys_follow_the_last_variable_at_four_byte_boundaries(self):
        # A name of 4 bytes and 3 bytes of data: the entry ends 1 byte short
        # of a boundary.
        existing = store.variable("A", uuid.UUID(int=1), b"xyz", attributes=7)
        pk = store.variable("PK", store.GLOBAL_VARIABLE, store.signature_list(b"\x30\x03der"))
        out = self.append(formatted_flash([existing]), [pk, pk])
        first = FV_HEADER_LENGTH + store.STORE_HEADER.size
        at = first + store.VARIABLE_HEADER.size + 4 + 4
        self.assertEqual(out[at - 1], 0xFF)  # the padding stays erased
        self.assertEqual(out[at:at + len(pk)], pk)
        second = store.align(at + len(pk))
        self.assertEqual(out[second:second + len(pk)], pk)
        self.assertEqual(set(out[second + len(pk):]), {0xFF})

    def test_signature_list_sizes(self):
        der = bytes(range(40))
        data = store.signature_list(der)
        kind, list_size, header_size, signature_size = store.SIGNATURE_LIST_HEADER.unpack_from(data)
        self.assertEqual((uuid.UUID(bytes_le=kind), list_size, header_size, signature_size),
                         (store.CERT_X509, len(data), 0, 16 + len(der)))
        self.assertEqual(data[-len(der):], der)

    def test_refusals(self):
        key = store.variable("db", store.IMAGE_SECURITY_DATABASE, bytes(100))
        unformatted = bytearray(len(formatted_flash()))
        unhealthy = formatted_flash()
        unhealthy[FV_HEADER_LENGTH + 21] = 0xFF  # state byte of the store header
        for name, flash, variables, message in (
                ("never formatted", unformatted, [key], "not been formatted"),
                ("store header not healthy", unhealthy, [key], "no healthy"),
                ("free space not erased", formatted_flash(fill=0), [key], "not erased"),
                ("no room", formatted_flash(), [key] * 8, "no room")):
            with self.subTest(name):
                with self.assertRaisesRegex(store.StoreError, message):
                    self.append(flash, variables)


if __name__ == "__main__":
    unittest.main()
