#!/usr/bin/python3
"""Reads the OrvixLib .nupkg as NuGet and a reviewer would, and fails on any
deviation: its metadata (id, the header's version, the MIT licence
expression, README, repository, tags), the managed assembly with its XML
documentation for each target framework, the native library of each
runtime (of that runtime's architecture, under the name its loader probes
for), and the build targets for .NET Framework projects.

usage: inspect_package.py PACKAGE VERSION INSPECT_DLL_PY
"""
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

FRAMEWORKS = ["netstandard2.0", "net8.0", "net462"]
NATIVE = {
    "runtimes/win-x86/native/OrvixLib.dll": "x86",
    "runtimes/win-x64/native/OrvixLib.dll": "x64",
}
# Each Linux library by its ELF machine (e_machine, at byte 18).
LINUX = {
    "runtimes/linux-x64/native/libOrvixLib.so": ("x86-64", 62),
    "runtimes/linux-arm64/native/libOrvixLib.so": ("aarch64", 183),
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def main(package, version, inspect_dll):
    with zipfile.ZipFile(package) as archive:
        names = set(archive.namelist())
        nuspecs = [name for name in names if name.endswith(".nuspec") and "/" not in name]
        check(nuspecs == ["OrvixLib.nuspec"], f"nuspec files: {nuspecs}")
        metadata = {}
        if nuspecs:
            root = ElementTree.fromstring(archive.read(nuspecs[0]))
            namespace = root.tag.split("}")[0] + "}"
            for element in root.find(namespace + "metadata"):
                metadata[element.tag.replace(namespace, "")] = element
        text = {key: (element.text or "").strip() for key, element in metadata.items()}
        check(text.get("id") == "OrvixLib", f"id is {text.get('id')!r}")
        check(text.get("version") == version, f"version is {text.get('version')!r}, not {version}")
        licence = metadata.get("license")
        check(licence is not None and licence.get("type") == "expression" and text.get("license") == "MIT",
              "the licence is not the expression MIT")
        check(text.get("readme") == "README.md" and "README.md" in names, "no README.md")
        repository = metadata.get("repository")
        check(repository is not None and repository.get("type") == "git", "no git repository metadata")
        check("orvix" in text.get("tags", "").split(), f"tags are {text.get('tags')!r}")
        check("LICENSE" in names, "no LICENSE")
        for framework in FRAMEWORKS:
            for suffix in ("dll", "xml"):
                name = f"lib/{framework}/OrvixLib.Net.{suffix}"
                check(name in names, f"no {name}")
        for target in ("build/OrvixLib.targets", "buildTransitive/OrvixLib.targets"):
            check(target in names, f"no {target}")
        with tempfile.TemporaryDirectory() as scratch:
            for name, machine in NATIVE.items():
                if name not in names:
                    check(False, f"no {name}")
                    continue
                path = archive.extract(name, scratch)
                result = subprocess.run([sys.executable, inspect_dll, path, "--machine", machine,
                                         "--version", version], capture_output=True, text=True)
                check(result.returncode == 0, f"{name}: {result.stdout.strip()}")
        for name, (machine, number) in LINUX.items():
            if name not in names:
                check(False, f"no {name}")
                continue
            head = archive.read(name)[:20]
            check(head[:6] == b"\x7fELF\x02\x01" and int.from_bytes(head[18:20], "little") == number,
                  f"{name} is not a 64-bit {machine} ELF file")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{package}: {'deviates' if failures else 'as expected'}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
