#!/usr/bin/env bash
# check-tarball.sh TARBALL TOOLCHAIN_FILE WORK_DIR
#
# The Linux arm64 tarball as a user has it: vouched for by its own .sha256
# with nothing else beside it, unpacked, then tests/consumer built with the
# cross compiler against its CMake package (find_package) and against its
# .pc (pkg-config), both run under qemu-user: refused before they initialise,
# then served by the tarball's own orvix-service, itself under qemu-user.
set -euo pipefail
tarball=$(realpath "$1")
toolchain=$(realpath "$2")
work_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# The cross root's libraries first (see cmake/toolchain-aarch64-linux-gnu.cmake),
# then the tarball's.
emulator=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
with_libraries() { echo "LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:$1"; }

rm -rf "$work_dir" && mkdir -p "$work_dir/downloaded"
cp "$tarball" "$tarball.sha256" "$work_dir/downloaded/"
(cd "$work_dir/downloaded" && sha256sum --quiet -c "$(basename "$tarball").sha256") ||
    { echo "FAIL: $(basename "$tarball").sha256 does not vouch for the tarball alone"; exit 1; }
tar -C "$work_dir" -xzf "$tarball"
unpacked=$(echo "$work_dir"/OrvixLib-*-linux-arm64)
file -L "$unpacked/lib/libOrvixLib.so.1" | grep -q "ARM aarch64" || { echo "FAIL: not an aarch64 library"; exit 1; }
for program in orvix-call orvix-service; do
    file -L "$unpacked/bin/$program" | grep -q "ARM aarch64" || { echo "FAIL: $program is not aarch64"; exit 1; }
done

echo "== find_package(OrvixLib CONFIG), cross-built"
cmake -S "$repo/tests/consumer" -B "$work_dir/cmake-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DOrvixLib_DIR="$unpacked/lib/cmake/OrvixLib" > /dev/null
cmake --build "$work_dir/cmake-build" > /dev/null
"${emulator[@]}" -E "$(with_libraries "$unpacked/lib")" "$work_dir/cmake-build/consumer"

echo "== pkg-config orvixlib, cross-built"
flags=$(PKG_CONFIG_PATH="$unpacked/lib/pkgconfig" PKG_CONFIG_LIBDIR="$unpacked/lib/pkgconfig" \
        pkg-config --cflags --libs orvixlib)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are words
aarch64-linux-gnu-gcc "$repo/tests/consumer/consumer.c" -o "$work_dir/pkg-config-consumer" $flags
"${emulator[@]}" -E "$(with_libraries "$unpacked/lib")" "$work_dir/pkg-config-consumer"

echo "== both against the tarball's orvix-service, all under qemu-user"
for consumer in "$work_dir/cmake-build/consumer" "$work_dir/pkg-config-consumer"; do
    "$repo/tools/with-service.sh" "${emulator[@]}" -E "$(with_libraries "$unpacked/lib")" \
        "$unpacked/bin/orvix-service" -- "${emulator[@]}" -E "$(with_libraries "$unpacked/lib")" "$consumer" "{port}"
done
echo "ok: the linux-arm64 tarball serves a host built against it"
