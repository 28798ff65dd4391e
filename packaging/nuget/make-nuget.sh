#!/usr/bin/env bash
# make-nuget.sh VERSION BINDING_DIR WIN32_DLL WIN64_DLL LINUX_SO OUT_DIR
# Packs the C# binding (OrvixLib.Net.dll and its dllmap, from BINDING_DIR)
# with the native library for each runtime, in NuGet's runtimes/ layout,
# into OUT_DIR/OrvixLib.Net.VERSION.nupkg, then unpacks the package as a
# consumer's tools would and checks that each runtime's folder holds its
# file, of the right architecture.
set -euo pipefail
version=$1
binding_dir=$(realpath "$2")
win32_dll=$(realpath "$3")
win64_dll=$(realpath "$4")
linux_so=$(realpath "$5")
out_dir=$(realpath -m "$6")
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$out_dir" && mkdir -p "$out_dir/content"
content=$out_dir/content
mkdir -p "$content/lib/net45" "$content/runtimes/win-x86/native" \
         "$content/runtimes/win-x64/native" "$content/runtimes/linux-x64/native"
cp "$binding_dir/OrvixLib.Net.dll" "$binding_dir/OrvixLib.Net.dll.config" "$content/lib/net45/"
cp "$win32_dll" "$content/runtimes/win-x86/native/OrvixLib.dll"
cp "$win64_dll" "$content/runtimes/win-x64/native/OrvixLib.dll"
# The binding loads the library by its soname on Linux; the copy is
# stripped, as the Windows DLLs are.
cp "$linux_so" "$content/runtimes/linux-x64/native/libOrvixLib.so.1"
strip --strip-unneeded "$content/runtimes/linux-x64/native/libOrvixLib.so.1"
sed "s/@VERSION@/$version/" "$here/OrvixLib.Net.nuspec.in" > "$content/OrvixLib.Net.nuspec"

# NuGet keeps its caches under HOME; a scratch one keeps the user's clean.
HOME="$out_dir/home" nuget pack "$content/OrvixLib.Net.nuspec" -BasePath "$content" \
    -OutputDirectory "$out_dir" -NonInteractive -NoPackageAnalysis >/dev/null
package="$out_dir/OrvixLib.Net.$version.nupkg"
[ -f "$package" ] || { echo "FAIL: nuget made no $package"; exit 1; }

unzip -q "$package" -d "$out_dir/unpacked"
unpacked=$out_dir/unpacked
for file in lib/net45/OrvixLib.Net.dll lib/net45/OrvixLib.Net.dll.config \
            runtimes/win-x86/native/OrvixLib.dll runtimes/win-x64/native/OrvixLib.dll \
            runtimes/linux-x64/native/libOrvixLib.so.1; do
    [ -f "$unpacked/$file" ] || { echo "FAIL: the package lacks $file"; exit 1; }
done
inspect="$here/../../tests/windows/inspect_dll.py"
/usr/bin/python3 "$inspect" "$unpacked/runtimes/win-x86/native/OrvixLib.dll" --machine x86 --version "$version" --stripped
/usr/bin/python3 "$inspect" "$unpacked/runtimes/win-x64/native/OrvixLib.dll" --machine x64 --version "$version" --stripped
elf=$(readelf -h -d "$unpacked/runtimes/linux-x64/native/libOrvixLib.so.1")
grep -q "Machine:.*X86-64" <<<"$elf" || { echo "FAIL: linux-x64 holds no x86-64 library"; exit 1; }
grep -q "Library soname: \[libOrvixLib.so.1\]" <<<"$elf" || { echo "FAIL: linux-x64 library's soname"; exit 1; }
echo "OK: $(basename "$package"), each runtime's file in place"
