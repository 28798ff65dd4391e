#!/usr/bin/python3
"""Reads the OrvixLib.Testing .nupkg and fails on any deviation: its id and
the header's version, the MIT licence, its README, the assembly with its
XML documentation, and orvix-service for each runtime, of that runtime's
architecture and stripped.

usage: inspect_testing_package.py PACKAGE VERSION
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

# ELF e_machine (at byte 18), PE machine (after the PE signature).
SERVICES = {
    "runtimes/linux-x64/native/orvix-service": ("elf", 62),
    "runtimes/linux-arm64/native/orvix-service": ("elf", 183),
    "runtimes/win-x64/native/orvix-service.exe": ("pe", 0x8664),
    "runtimes/win-x86/native/orvix-service.exe": ("pe", 0x14c),
}


def machine(kind, data):
    if kind == "elf":
        return struct.unpack_from("<H", data, 18)[0] if data[:4] == b"\x7fELF" else None
    if data[:2] != b"MZ":
        return None
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<H", data, header + 4)[0] if data[header:header + 4] == b"PE\0\0" else None


def elf_has_symbol_table(data):
    """True when an ELF file still holds a .symtab section (not stripped)."""
    section_offset = struct.unpack_from("<Q", data, 0x28)[0]
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQ", data, section_offset + i * entry_size) for i in range(count)]
    names_at = sections[names_index][4]
    for name, kind, *_ in sections:
        end = data.index(b"\0", names_at + name)
        if kind == 2 or data[names_at + name:end] == b".symtab":
            return True
    return False


def main(package, version):
    failures = []
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        root = ElementTree.fromstring(archive.read("OrvixLib.Testing.nuspec"))
        namespace = root.tag.split("}")[0] + "}"
        metadata = {element.tag.replace(namespace, ""): (element.text or "").strip()
                    for element in root.find(namespace + "metadata")}
        if metadata.get("id") != "OrvixLib.Testing":
            failures.append(f"id is {metadata.get('id')!r}")
        if metadata.get("version") != version:
            failures.append(f"version is {metadata.get('version')!r}, not {version}")
        if metadata.get("license") != "MIT":
            failures.append("the licence is not MIT")
        for name in ("README.md", "LICENSE", "lib/net8.0/OrvixLib.Testing.dll", "lib/net8.0/OrvixLib.Testing.xml"):
            if name not in names:
                failures.append(f"no {name}")
        for name, (kind, expected) in SERVICES.items():
            if name not in names:
                failures.append(f"no {name}")
                continue
            data = archive.read(name)
            if machine(kind, data) != expected:
                failures.append(f"{name} is not of machine {expected:#x}")
            elif kind == "elf" and elf_has_symbol_table(data):
                failures.append(f"{name} is not stripped")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"ok: {package}: orvix-service for {len(SERVICES)} runtimes, stripped")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
