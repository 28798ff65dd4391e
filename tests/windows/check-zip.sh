#!/usr/bin/env bash
# check-zip.sh ZIP ARCH TOOLCHAIN_FILE WORK_DIR
# Unpacks a Windows zip as a user would, checks that its DLL and programs are
# of the architecture its name says, builds tests/consumer against the
# unpacked tree with find_package (OrvixLib_DIR, since a cross toolchain
# confines CMAKE_PREFIX_PATH to its own root), and runs it under Wine beside
# the DLL.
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
rm -rf "$work_dir" && mkdir -p "$work_dir"
unzip -q "$zip" -d "$work_dir/unpacked"
top=$(find "$work_dir/unpacked" -mindepth 1 -maxdepth 1 -type d)
version=$(basename "$top" | sed -E 's/^OrvixLib-([0-9.]+)-windows-.*/\1/')

for file in bin/OrvixLib.dll bin/orvix-call.exe lib/OrvixLib.lib lib/libOrvixLib.dll.a \
            lib/OrvixLib.def include/orvixlib.h lib/cmake/OrvixLib/OrvixLibConfig.cmake README.txt; do
    [ -f "$top/$file" ] || { echo "FAIL: the zip lacks $file"; exit 1; }
done
/usr/bin/python3 "$here/inspect_dll.py" "$top/bin/OrvixLib.dll" --machine "$arch" --version "$version" --stripped
/usr/bin/python3 "$here/inspect_dll.py" "$top/bin/orvix-call.exe" --machine "$arch" --version "$version" --program

cmake -S "$here/../consumer" -B "$work_dir/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DOrvixLib_DIR="$top/lib/cmake/OrvixLib" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work_dir/consumer" >/dev/null
cp "$work_dir/consumer/consumer.exe" "$top/bin/"
(cd "$top/bin" && "$here/../../cmake/wine-run.sh" consumer.exe)
