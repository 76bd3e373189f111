#!/usr/bin/env python3
"""The version resource of a Windows DLL, read back from the PE file.

pe_version.py DLL VERSION

Walks the resource directory to the RT_VERSION entry, parses VS_VERSION_INFO and checks that its
fixed FileVersion and ProductVersion are VERSION (major.minor.patch, build 0) and that the string
table's FileVersion and ProductVersion are VERSION as text. Exit code 1, with one line per
difference, when the resource is missing or says anything else.
"""
import struct
import sys

RT_VERSION = 16
RESOURCE_DIRECTORY = 2
FIXED_SIGNATURE = 0xFEEF04BD


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.resource_rva, self.resource_size = struct.unpack_from(
            "<II", data, directories + 8 * RESOURCE_DIRECTORY)
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * index)
                         for index in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def version_resource(self):
        if self.resource_rva == 0:
            raise ValueError("no resource section")
        base = self.offset(self.resource_rva)
        # Three levels: type, name, language; the version is the first name's first language.
        entry = self.directory_entry(base, base, RT_VERSION)
        for _ in range(2):
            entry = self.directory_entry(base, entry, None)
        data_rva, size = struct.unpack_from("<II", self.data, entry)
        start = self.offset(data_rva)
        return self.data[start:start + size]

    def directory_entry(self, base, directory, wanted_id):
        named, numbered = struct.unpack_from("<12xHH", self.data, directory)
        for index in range(named + numbered):
            ident, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * index)
            if wanted_id is None or (not ident & 0x80000000 and ident == wanted_id):
                return base + (target & 0x7FFFFFFF)
        raise ValueError("no version resource" if wanted_id == RT_VERSION
                         else "an empty resource directory")


def blocks(data, start, end):
    """The (key, value bytes, children start, end, value is text) of each block in data."""
    while start + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if is_text else value_length
        yield key, data[value_start:value_start + value_bytes], \
            (value_start + value_bytes + 3) & ~3, start + length
        start = (start + length + 3) & ~3


def read_version(path):
    with open(path, "rb") as dll:
        resource = PeFile(dll.read()).version_resource()
    root = next(blocks(resource, 0, len(resource)), None)
    if root is None or root[0] != "VS_VERSION_INFO":
        raise ValueError("the version resource holds no VS_VERSION_INFO")
    _, fixed, children, end = root
    if len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != FIXED_SIGNATURE:
        raise ValueError("VS_VERSION_INFO has no VS_FIXEDFILEINFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", fixed, 8)
    numbers = {"fixed FileVersion": (file_ms, file_ls), "fixed ProductVersion": (product_ms,
                                                                                 product_ls)}
    found = {name: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
             for name, (ms, ls) in numbers.items()}
    for key, _, table_start, table_end in blocks(resource, children, end):
        if key != "StringFileInfo":
            continue
        for _, _, string_start, string_end in blocks(resource, table_start, table_end):
            for name, value, _, _ in blocks(resource, string_start, string_end):
                found[name] = value.decode("utf-16-le").rstrip("\0")
    return found


def main():
    path, version = sys.argv[1:3]
    try:
        found = read_version(path)
    except (ValueError, KeyError, struct.error) as error:
        sys.exit(f"pe_version: {path}: {error}")
    expected = {"fixed FileVersion": f"{version}.0", "fixed ProductVersion": f"{version}.0",
                "FileVersion": version, "ProductVersion": version}
    failures = [f"pe_version: {path}: {name} is {found.get(name, 'missing')!r}, not {value!r}"
                for name, value in expected.items() if found.get(name) != value]
    for failure in failures:
        print(failure)
    if failures:
        sys.exit(1)
    print(f"pe_version: {path}: FileVersion and ProductVersion are {version}")


if __name__ == "__main__":
    main()
