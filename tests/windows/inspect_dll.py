#!/usr/bin/python3
"""Reads OrvixLib.dll as a loader would and fails on any deviation from what
hosts rely on: machine type, Windows version, exports, imports, version
record and manifest; with --pdb, that the DLL's debug entry names the PDB
beside it, which carries the four calls' public symbols. With --program it
reads one of the shipped programs: machine type, Windows version and its
own version record.

usage: inspect_dll.py FILE --machine x86|x64 --version X.Y.Z [--stripped]
                      [--program] [--pdb PDB --pdbutil LLVM_PDBUTIL]
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pefile

EXPECTED_EXPORTS = [(1, "initialize"), (2, "initialize_id"), (3, "request"), (4, "request_id")]
ALLOWED_IMPORTS = {"kernel32.dll", "ws2_32.dll", "msvcrt.dll"}
# orvix-service's event loop also takes Winsock's extensions (AcceptEx) and
# its command line in UTF-16 from the shell's CommandLineToArgvW; orvix-call
# reads the system's table of TCP sockets from the IP helper.
PROGRAM_IMPORTS = ALLOWED_IMPORTS | {"mswsock.dll", "shell32.dll", "iphlpapi.dll"}
MACHINES = {
    "x86": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
    "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
}
# Address-space layout randomisation and DEP on both; high-entropy ASLR
# where the address space has room for it.
DLL_CHARACTERISTICS = {
    "x86": {"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"},
    "x64": {"IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
            "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"},
}
WINDOWS_VERSION = (6, 0)
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 0x1
VFT_DLL = 0x2
COMPANY = "The OrvixLib authors"
COPYRIGHT = "Copyright (c) 2026 The OrvixLib authors"
PROGRAM_DESCRIPTIONS = {
    "orvix-call": "OrvixLib command-line host",
    "orvix-service": "OrvixLib reference service",
}
IMAGE_DEBUG_TYPE_CODEVIEW = 2
RT_VERSION = 16
RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def check_header(pe, machine, program):
    check(pe.FILE_HEADER.Machine == MACHINES[machine],
          f"machine type is {pe.FILE_HEADER.Machine:#x}, not {machine}")
    check(pe.is_dll() != program, "a program marked as a DLL" if program else "not marked as a DLL")
    header = pe.OPTIONAL_HEADER
    for what, found in (("operating-system", (header.MajorOperatingSystemVersion,
                                              header.MinorOperatingSystemVersion)),
                        ("subsystem", (header.MajorSubsystemVersion,
                                       header.MinorSubsystemVersion))):
        check(found == WINDOWS_VERSION, f"{what} version is {found[0]}.{found[1]}, not 6.0")
    flags = {name for name, value in pefile.DLL_CHARACTERISTICS.items()
             if isinstance(name, str) and header.DllCharacteristics & value}
    missing = DLL_CHARACTERISTICS[machine] - flags
    check(not missing, f"DLL characteristics lack {sorted(missing)}")


def check_exports(pe):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        check(False, "no export table")
        return
    check(directory.name == b"OrvixLib.dll", f"export table names {directory.name!r}")
    found = [(symbol.ordinal, symbol.name.decode() if symbol.name else None)
             for symbol in directory.symbols]
    check(sorted(found) == EXPECTED_EXPORTS, f"exports are {found}")


def check_imports(pe, allowed):
    names = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    check(names <= allowed, f"imports non-system DLLs: {sorted(names - allowed)}")


def check_version(pe, version, program_name=None):
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        check(False, "no version record")
        return
    major, minor, patch = (int(part) for part in version.split("."))
    text = f"{major}.{minor}.{patch}.0"
    expected_strings = {
        "CompanyName": COMPANY,
        "FileVersion": text,
        "LegalCopyright": COPYRIGHT,
        "ProductVersion": text,
        "ProductName": "OrvixLib",
    }
    if program_name is None:
        expected_strings.update({"FileDescription": "OrvixService wrapper",
                                 "InternalName": "OrvixLib.dll",
                                 "OriginalFilename": "OrvixLib.dll"})
    else:
        expected_strings.update({"FileDescription": PROGRAM_DESCRIPTIONS.get(program_name),
                                 "InternalName": program_name,
                                 "OriginalFilename": program_name + ".exe"})
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = (major << 16 | minor, patch << 16)
    check((fixed.FileVersionMS, fixed.FileVersionLS) == numbers, f"file version is not {text}")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == numbers,
          f"product version is not {text}")
    check(fixed.FileOS == VOS_NT_WINDOWS32, f"FileOS is {fixed.FileOS:#x}")
    file_type = VFT_DLL if program_name is None else VFT_APP
    check(fixed.FileType == file_type, f"FileType is {fixed.FileType:#x}")
    check(fixed.FileFlags == 0, f"FileFlags is {fixed.FileFlags:#x}")

    tables = {}
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {key.decode(): value.decode()
                                                 for key, value in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))
    check(list(tables) == ["040904b0"], f"string tables are {list(tables)}")
    check(tables.get("040904b0") == expected_strings, f"strings are {tables.get('040904b0')}")
    check(translations == ["0x0409 0x04b0"], f"translations are {translations}")


def resources(pe):
    """(type id, name id, data) of every resource."""
    found = []
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for by_type in directory.entries if directory else []:
        for by_name in by_type.directory.entries:
            for by_language in by_name.directory.entries:
                data = by_language.data.struct
                found.append((by_type.id, by_name.id,
                              pe.get_data(data.OffsetToData, data.Size)))
    return found


def check_manifest(pe):
    found = resources(pe)
    check(sorted((kind, name) for kind, name, _ in found) == [(RT_VERSION, 1), (RT_MANIFEST, 2)],
          f"resources are {[(kind, name) for kind, name, _ in found]}")
    manifests = [data for kind, _, data in found if kind == RT_MANIFEST]
    if not manifests:
        return
    root = ElementTree.fromstring(manifests[0])
    elements = [element.tag for element in root.iter()]
    check(elements == ["{urn:schemas-microsoft-com:asm.v1}assembly", ASM_V3 + "trustInfo",
                       ASM_V3 + "security", ASM_V3 + "requestedPrivileges",
                       ASM_V3 + "requestedExecutionLevel"],
          f"manifest declares {elements}")
    level = root.find(f".//{ASM_V3}requestedExecutionLevel")
    check(level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"},
          f"execution level is {None if level is None else level.attrib}")


def check_pdb(pe, machine, pdb, pdbutil):
    """The CodeView entry names the PDB by its file name alone, and the PDB
    has the entry's GUID and age and the four calls' public symbols (on x86
    under their cdecl names, with a leading underscore)."""
    entries = [entry.entry for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
               if entry.struct.Type == IMAGE_DEBUG_TYPE_CODEVIEW]
    if len(entries) != 1:
        check(False, f"{len(entries)} CodeView debug entries, not one")
        return
    codeview = entries[0]
    name = codeview.PdbFileName.rstrip(b"\0").decode()
    check(name == os.path.basename(pdb), f"the debug entry names {name!r}")
    guid = (f"{codeview.Signature_Data1:08X}-{codeview.Signature_Data2:04X}-"
            f"{codeview.Signature_Data3:04X}-{codeview.Signature_Data4:02X}"
            f"{codeview.Signature_Data5:02X}-{codeview.Signature_Data6.hex().upper()}")
    summary = subprocess.run([pdbutil, "dump", "-summary", pdb], capture_output=True,
                             text=True, check=False).stdout
    check(f"GUID: {{{guid}}}" in summary, f"the PDB's GUID is not the DLL's {guid}")
    check(re.search(rf"^\s*Age: {codeview.Age}$", summary, re.MULTILINE) is not None,
          f"the PDB's age is not the DLL's {codeview.Age}")
    publics = subprocess.run([pdbutil, "dump", "-publics", pdb], capture_output=True,
                             text=True, check=False).stdout
    names = set(re.findall(r"S_PUB32 \[size = \d+\] `([^`]*)`", publics))
    prefix = "_" if machine == "x86" else ""
    missing = {prefix + name for _, name in EXPECTED_EXPORTS} - names
    check(not missing, f"the PDB lacks public symbols for {sorted(missing)}")


def check_stripped(pe):
    check(pe.FILE_HEADER.PointerToSymbolTable == 0 and pe.FILE_HEADER.NumberOfSymbols == 0,
          "release DLL carries a symbol table")


def main(arguments):
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--stripped", action="store_true")
    parser.add_argument("--program", action="store_true")
    parser.add_argument("--pdb")
    parser.add_argument("--pdbutil", default="llvm-pdbutil")
    options = parser.parse_args(arguments)

    pe = pefile.PE(options.file)
    check_header(pe, options.machine, options.program)
    check_imports(pe, PROGRAM_IMPORTS if options.program else ALLOWED_IMPORTS)
    if options.program:
        check_version(pe, options.version, os.path.splitext(os.path.basename(options.file))[0])
    else:
        check_exports(pe)
        check_version(pe, options.version)
        check_manifest(pe)
    if options.pdb:
        check_pdb(pe, options.machine, options.pdb, options.pdbutil)
    if options.stripped:
        check_stripped(pe)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{options.file} ({options.machine}): {'deviates' if failures else 'as expected'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
