#!/usr/bin/env python3
"""Writes a minimal Windows executable (PE32, or PE32+ with --pe32plus) that
carries a version resource, for tests and the example site.

    make_pe_sample.py OUT --product-version 17.5.1.0 [--file-version 17.5.1.0]
                      [--pe32plus] [--size BYTES]

A product version "17.5.1.0" reads back as "17.05a" in the update engine:
major.minor of the first word and the character 96 + the third number. --size
pads the file (inside its resource section) to at least BYTES bytes.
"""
import argparse
import struct
import sys


def version_words(text):
    parts = [int(p) for p in text.split(".")]
    if len(parts) != 4 or any(p < 0 or p > 0xFFFF for p in parts):
        raise argparse.ArgumentTypeError("a version is four numbers 0..65535: " + text)
    return ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def version_info(file_version, product_version):
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD, 0x00010000,
        file_version[0], file_version[1],
        product_version[0], product_version[1],
        0x3F, 0, 0x00040004, 1, 0, 0, 0)
    body = pad4(struct.pack("<3H", 0, len(fixed), 0) + utf16z("VS_VERSION_INFO")) + fixed
    return struct.pack("<H", len(body)) + body[2:]


def resource_section(info, rva):
    # Root (type) -> RT_VERSION -> name 1 -> language 0 -> data entry.
    def directory(entry_id, target):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, target)

    root, names, langs, data_entry = 0, 24, 48, 72
    data_at = 88
    blob = directory(16, 0x80000000 | names)
    blob += directory(1, 0x80000000 | langs)
    blob += directory(0, data_entry)
    blob += struct.pack("<IIII", rva + data_at, len(info), 0, 0)
    assert len(blob) == data_at
    blob += info
    return pad4(blob)


def build(product_version, file_version, pe32plus, size):
    file_align, section_align = 0x200, 0x1000
    headers_size = 0x200
    rsrc_rva = 0x1000
    info = version_info(file_version, product_version)
    rsrc = resource_section(info, rsrc_rva)
    rsrc += b"\0" * max(0, size - headers_size - len(rsrc))
    raw_size = (len(rsrc) + file_align - 1) // file_align * file_align
    rsrc += b"\0" * (raw_size - len(rsrc))
    virtual_size = len(rsrc)
    image_size = rsrc_rva + (virtual_size + section_align - 1) // section_align * section_align

    dos = bytearray(0x80)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, 0x80)

    optional_size = 0xF0 if pe32plus else 0xE0
    machine = 0x8664 if pe32plus else 0x14C
    coff = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, 0x0102 | (0 if pe32plus else 0x0100))

    magic = 0x20B if pe32plus else 0x10B
    opt = struct.pack("<HBBIIII", magic, 14, 0, 0, raw_size, 0, 0)  # sizes, entry point
    opt += struct.pack("<I", 0x1000)  # BaseOfCode
    if pe32plus:
        opt += struct.pack("<Q", 0x140000000)
    else:
        opt += struct.pack("<II", 0, 0x400000)  # BaseOfData, ImageBase
    opt += struct.pack("<IIHHHHHHIIIIHH", section_align, file_align, 6, 0, 0, 0, 6, 0, 0,
                       image_size, headers_size, 0, 2, 0x8140)
    if pe32plus:
        opt += struct.pack("<QQQQ", 0x100000, 0x1000, 0x100000, 0x1000)
    else:
        opt += struct.pack("<IIII", 0x100000, 0x1000, 0x100000, 0x1000)
    opt += struct.pack("<II", 0, 16)  # LoaderFlags, NumberOfRvaAndSizes
    dirs = [(0, 0)] * 16
    dirs[2] = (rsrc_rva, len(info) + 88)
    for rva, length in dirs:
        opt += struct.pack("<II", rva, length)
    assert len(opt) == optional_size

    section = struct.pack("<8sIIIIIIHHI", b".rsrc", virtual_size, rsrc_rva, raw_size, headers_size,
                          0, 0, 0, 0, 0x40000040)
    head = bytes(dos) + b"PE\0\0" + coff + opt + section
    head += b"\0" * (headers_size - len(head))
    return head + rsrc


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out")
    p.add_argument("--product-version", required=True, type=version_words)
    p.add_argument("--file-version", type=version_words)
    p.add_argument("--pe32plus", action="store_true")
    p.add_argument("--size", type=int, default=0)
    a = p.parse_args()
    data = build(a.product_version, a.file_version or a.product_version, a.pe32plus, a.size)
    with open(a.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
