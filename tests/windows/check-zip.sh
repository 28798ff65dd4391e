#!/usr/bin/env bash
# check-zip.sh ZIP ARCH TOOLCHAIN_FILE WORK_DIR
# Checks the zip against the SHA256SUMS beside it and against its own
# .sha256 with nothing else beside it, unpacks it as a user
# would, checks that its DLL (with the PDB beside it) and programs are of the
# architecture its name says, builds tests/consumer against the
# unpacked tree with find_package (OrvixLib_DIR, since a cross toolchain
# confines CMAKE_PREFIX_PATH to its own root), and runs it under Wine beside
# the DLL: refused before it initialises, then against the zip's own
# orvix-service.exe.
set -euo pipefail
zip=$(realpath "$1")
arch=$2
toolchain=$(realpath "$3")
work_dir=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)

case "$(basename "$zip")" in
    *"-windows-$arch.zip") ;;
    *) echo "FAIL: $(basename "$zip") does not name $arch"; exit 1 ;;
esac
(cd "$(dirname "$zip")" && grep -q "  $(basename "$zip")\$" SHA256SUMS && sha256sum --quiet -c SHA256SUMS) ||
    { echo "FAIL: SHA256SUMS beside $(basename "$zip") does not vouch for it"; exit 1; }
rm -rf "$work_dir" && mkdir -p "$work_dir"
# As a user has it: the zip and its own .sha256 alone in a folder.
alone=$work_dir/downloaded
rm -rf "$alone" && mkdir -p "$alone"
cp "$zip" "$zip.sha256" "$alone/"
(cd "$alone" && sha256sum --quiet -c "$(basename "$zip").sha256") ||
    { echo "FAIL: $(basename "$zip").sha256 does not vouch for the zip alone"; exit 1; }
unzip -q "$zip" -d "$work_dir/unpacked"
top=$(find "$work_dir/unpacked" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$top" | sed -E 's/^OrvixLib-([0-9.]+)-windows-.*/\1/')

for file in bin/OrvixLib.dll bin/OrvixLib.pdb bin/orvix-call.exe bin/orvix-service.exe lib/OrvixLib.lib lib/libOrvixLib.dll.a \
            lib/OrvixLib.def include/orvixlib.h lib/cmake/OrvixLib/OrvixLibConfig.cmake README.txt LICENSE.txt; do
    [ -f "$top/$file" ] || { echo "FAIL: the zip lacks $file"; exit 1; }
done
/usr/bin/python3 "$here/inspect_dll.py" "$top/bin/OrvixLib.dll" --machine "$arch" --version "$version" --stripped \
    --pdb "$top/bin/OrvixLib.pdb" --pdbutil "$(command -v llvm-pdbutil || command -v llvm-pdbutil-14)"
for program in orvix-call orvix-service; do
    /usr/bin/python3 "$here/inspect_dll.py" "$top/bin/$program.exe" --machine "$arch" --version "$version" --program
done

cmake -S "$here/../consumer" -B "$work_dir/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DOrvixLib_DIR="$top/lib/cmake/OrvixLib" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work_dir/consumer" >/dev/null
cp "$work_dir/consumer/consumer.exe" "$top/bin/"
wine_run="$here/../../cmake/wine-run.sh"
cd "$top/bin"
"$wine_run" consumer.exe
"$here/../../tools/with-service.sh" "$wine_run" orvix-service.exe -- "$wine_run" consumer.exe "{port}"
