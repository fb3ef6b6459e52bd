#!/usr/bin/env python3
"""Writes the small Windows PE files that the version table tests read.

Each file is a minimal but valid PE image with a single ".rsrc" section
holding one resource tree. Run it from any folder; it writes next to itself:

  version_uk.exe       PE32, a US English table (a decoy) and then the
                       Ukrainian / code page 1251 table 042204E3
  version_uk64.exe     the same tables in a PE32+ image
  version_en_only.exe  PE32 whose only table is 040904B0
  version_none.exe     PE32 with resources but no version resource
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

RT_VERSION = 16
RT_MANIFEST = 24
SECTION_RVA = 0x1000
FILE_ALIGN = 0x200


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def block(key, value=b"", value_length=0, text=True, children=()):
    """One version block: header, UTF-16 key, value, children, 4-aligned."""
    body = pad4(b"\0" * 6 + (key + "\0").encode("utf-16-le"))
    body += value
    for child in children:
        body = pad4(body) + child
    header = struct.pack("<HHH", len(body), value_length, 1 if text else 0)
    return header + body[6:]


def string(key, text):
    value = (text + "\0").encode("utf-16-le")
    return block(key, value, len(text) + 1)


def string_table(code, values):
    return block(code, children=[string(k, v) for k, v in values])


def version_info(tables, translation):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x00010000, 0x00030001, 0x0004009F,
                        0x00030001, 0x0004009F, 0x3F, 0, 0x40004, 1, 0, 0, 0)
    var = block("VarFileInfo", children=[
        block("Translation", struct.pack("<HH", *translation), 4, text=False)])
    return block("VS_VERSION_INFO", fixed, len(fixed), text=False,
                 children=[block("StringFileInfo", children=tables), var])


def resource_section(type_id, name_id, lang_id, data):
    """A resource tree with one type, one name and one language."""
    def directory(entry_id, target):
        return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id, target)
    root = directory(type_id, 0x80000000 | 0x18)
    names = directory(name_id, 0x80000000 | 0x30)
    langs = directory(lang_id, 0x48)
    data_entry = struct.pack("<IIII", SECTION_RVA + 0x58, len(data), 0, 0)
    head = root + names + langs + data_entry
    head += b"\0" * (0x58 - len(head))
    return head + data


def pe_image(rsrc, pe32_plus=False):
    raw_size = len(rsrc) + (-len(rsrc) % FILE_ALIGN)
    image_size = SECTION_RVA + ((len(rsrc) + 0xFFF) & ~0xFFF)
    dos = b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x40)
    if pe32_plus:
        coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 0xF0, 0x0022)
        optional = struct.pack("<HBBIIIII", 0x20B, 14, 0, 0, raw_size, 0, 0, 0)
        optional += struct.pack("<QII", 0x140000000, 0x1000, FILE_ALIGN)
        optional += struct.pack("<HHHHHHIIIIHH", 6, 0, 0, 0, 6, 0, 0, image_size, FILE_ALIGN, 0, 2, 0x8160)
        optional += struct.pack("<QQQQII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    else:
        coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 0xE0, 0x0102)
        optional = struct.pack("<HBBIIIIII", 0x10B, 14, 0, 0, raw_size, 0, 0, 0, 0)
        optional += struct.pack("<III", 0x400000, 0x1000, FILE_ALIGN)
        optional += struct.pack("<HHHHHHIIIIHH", 4, 0, 0, 0, 4, 0, 0, image_size, FILE_ALIGN, 0, 2, 0)
        optional += struct.pack("<IIIIII", 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    directories = [(0, 0)] * 16
    directories[2] = (SECTION_RVA, len(rsrc))
    optional += b"".join(struct.pack("<II", rva, size) for rva, size in directories)
    section = struct.pack("<8sIIIIIIHHI", b".rsrc", len(rsrc), SECTION_RVA, raw_size,
                          FILE_ALIGN, 0, 0, 0, 0, 0x40000040)
    headers = dos + b"PE\0\0" + coff + optional + section
    headers += b"\0" * (FILE_ALIGN - len(headers))
    return headers + rsrc + b"\0" * (raw_size - len(rsrc))


UKRAINIAN = string_table("042204E3", [
    ("CompanyName", "Kelmar"),
    ("FileDescription", "Установник застосунку «Orvana»"),
    ("FileVersion", "3.1.4.159"),
    ("ProductName", "Орвана"),
])
ENGLISH = string_table("040904B0", [
    ("CompanyName", "Kelmar"),
    ("FileVersion", "9.9.9.9"),
])


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    both = resource_section(RT_VERSION, 1, 0x0422, version_info([ENGLISH, UKRAINIAN], (0x0422, 0x04E3)))
    write("version_uk.exe", pe_image(both))
    write("version_uk64.exe", pe_image(both, pe32_plus=True))
    english = resource_section(RT_VERSION, 1, 0x0409, version_info([ENGLISH], (0x0409, 0x04B0)))
    write("version_en_only.exe", pe_image(english))
    manifest = b'<?xml version="1.0"?><assembly xmlns="urn:schemas-microsoft-com:asm.v1"/>'
    write("version_none.exe", pe_image(resource_section(RT_MANIFEST, 1, 0x0409, manifest)))


if __name__ == "__main__":
    main()
