#!/usr/bin/env bash
# check-wheel.sh WHEEL TARBALL WORK_DIR
#
# The manylinux2014_aarch64 wheel as an arm64 Python user has it: installed
# by pip for that platform (pip's own tag check), then the README's Python
# program run by an arm64 python3 from Debian's arm64 packages, unpacked
# into WORK_DIR (not installed) and run under qemu-user, against the arm64
# tarball's orvix-service, under qemu-user too. Needs apt to know the arm64
# architecture (dpkg --add-architecture arm64).
set -euo pipefail
wheel=$(realpath "$1")
tarball=$(realpath "$2")
work_dir=$(realpath -m "$3")
repo=$(cd "$(dirname "$0")/../.." && pwd)

case "$(basename "$wheel")" in
    *-manylinux2014_aarch64.whl) ;;
    *) echo "FAIL: $(basename "$wheel") is not tagged manylinux2014_aarch64"; exit 1 ;;
esac
rm -rf "$work_dir" && mkdir -p "$work_dir/debs" "$work_dir/root"

echo "== an arm64 python3 from Debian's arm64 packages, unpacked"
# The interpreter, its standard library with ctypes, and what it and the
# library need of the system.
(cd "$work_dir/debs" && apt-get download -q python3.11-minimal:arm64 libpython3.11-minimal:arm64 \
    libpython3.11-stdlib:arm64 libc6:arm64 libexpat1:arm64 zlib1g:arm64 libffi8:arm64 \
    libcrypt1:arm64 libstdc++6:arm64 libgcc-s1:arm64 > /dev/null 2>&1) ||
    { echo "FAIL: cannot download Debian's arm64 python3 (dpkg --add-architecture arm64; apt-get update)"; exit 1; }
for deb in "$work_dir"/debs/*.deb; do dpkg -x "$deb" "$work_dir/root"; done
python=("$(command -v qemu-aarch64)" -L "$work_dir/root" "$work_dir/root/usr/bin/python3.11")
"${python[@]}" -c 'import platform; print("python", platform.python_version(), platform.machine())'

echo "== pip install, for manylinux2014_aarch64"
/usr/bin/python3 -m pip install --quiet --no-index --no-deps --only-binary=:all: \
    --platform manylinux2014_aarch64 --target "$work_dir/site" "$wheel"
file -L "$work_dir/site/orvixlib/libOrvixLib.so.1" | grep -q ", stripped" ||
    { echo "FAIL: the wheel's library is not stripped"; exit 1; }

echo "== the README's Python program, under qemu-user, against the tarball's orvix-service"
awk '
    /^## / { in_section = ($0 == "## Calling OrvixLib from other languages"); next }
    in_section && $0 == "```python" { in_block = 1; found = 1; next }
    in_block && $0 == "```" { in_block = 0; exit }
    in_block { print }
    END { if (!found) exit 1 }
' "$repo/README.md" > "$work_dir/host.py" || { echo "FAIL: README.md has no Python program"; exit 1; }
tar -C "$work_dir" -xzf "$tarball"
service=$(echo "$work_dir"/OrvixLib-*-linux-arm64/bin/orvix-service)
# The service from the cross root's libraries (see
# cmake/toolchain-aarch64-linux-gnu.cmake); python from its own root, with
# neither LD_LIBRARY_PATH nor ORVIX_LIBRARY: the library comes from the wheel.
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
env -u LD_LIBRARY_PATH -u ORVIX_LIBRARY PYTHONPATH="$work_dir/site" PYTHONDONTWRITEBYTECODE=1 \
    "$repo/tools/with-service.sh" "${emulator[@]}" "$service" -- \
    "${python[@]}" "$work_dir/host.py" "{port}" > "$work_dir/run.log" 2>&1 ||
    { cat "$work_dir/run.log"; echo "FAIL: the README's Python program on arm64"; exit 1; }
grep -q "result 0, reply ping" "$work_dir/run.log" || { cat "$work_dir/run.log"; echo "FAIL: no reply"; exit 1; }
grep "result 0" "$work_dir/run.log"
echo "ok: the manylinux2014_aarch64 wheel serves an arm64 Python"
