"""Damage done on purpose to a device tree that dtc compiled, for the boot
tests of trees from outside (and for the fuzz targets' regression seeds).

  property-length-minus-12  the length word of the property "damaged" of the
                            root becomes 0xfffffff4: it points libfdt's tag
                            walk back at the property's own tag
  reservations-without-end  the reservation map moves behind the other
                            blocks with one entry and no terminating one: it
                            runs to the tree's end
"""
import struct

FDT_BEGIN_NODE, FDT_PROP, FDT_END = 1, 3, 9


def word(tree, offset):
    return struct.unpack_from(">I", tree, offset)[0]


def property_length_offset(tree, name):
    structure, strings = word(tree, 8), word(tree, 12)
    end = structure + word(tree, 36)
    o = structure
    while o + 4 <= end:
        tag = word(tree, o)
        o += 4
        if tag == FDT_BEGIN_NODE:
            o = tree.index(b"\0", o) + 1
        elif tag == FDT_PROP:
            length, nameoff = struct.unpack_from(">II", tree, o)
            if tree[strings + nameoff:tree.index(b"\0", strings + nameoff)] == name.encode():
                return o
            o += 8 + length
        elif tag == FDT_END:
            break
        o = (o + 3) & ~3
    raise KeyError(name)


def damage(tree, kind):
    tree = bytearray(tree)
    if kind == "property-length-minus-12":
        struct.pack_into(">I", tree, property_length_offset(tree, "damaged"), 0xFFFFFFF4)
    elif kind == "reservations-without-end":
        total = word(tree, 4)
        tree[total:] = struct.pack(">QQ", 0x48000000, 0x1000)
        struct.pack_into(">I", tree, 16, total)
        struct.pack_into(">I", tree, 4, total + 16)
    else:
        raise ValueError(kind)
    return bytes(tree)
