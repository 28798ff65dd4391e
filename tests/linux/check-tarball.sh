#!/usr/bin/env bash
# check-tarball.sh TARBALL TOOLCHAIN_FILE WORK_DIR
#
# A Linux tarball (linux-x64 or linux-arm64) as a user has it: vouched for
# by its own .sha256 with nothing else beside it, unpacked, every program
# and the library stripped with their debug information in the -debug
# tarball beside it (found by build id), then tests/consumer built against
# its CMake package (find_package) and against its .pc (pkg-config), run:
# refused before they initialise, then served by the tarball's own
# orvix-service, and examples/tested-host built and tested against it as a
# team's project (x64). For arm64 the build is cross (TOOLCHAIN_FILE) and
# everything runs under qemu-user; for x64 TOOLCHAIN_FILE is "-".
set -euo pipefail
tarball=$(realpath "$1")
toolchain=$2
work_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

case "$(basename "$tarball")" in
    *-linux-arm64.tar.gz)
        arch=arm64 machine="ARM aarch64" cc=aarch64-linux-gnu-gcc
        toolchain_option=(-DCMAKE_TOOLCHAIN_FILE="$(realpath "$toolchain")")
        ;;
    *-linux-x64.tar.gz)
        arch=x64 machine="x86-64" cc=cc toolchain_option=()
        ;;
    *) echo "FAIL: $(basename "$tarball") is neither linux-x64 nor linux-arm64"; exit 1 ;;
esac
debug_tarball=${tarball%.tar.gz}-debug.tar.gz

rm -rf "$work_dir" && mkdir -p "$work_dir/downloaded"
cp "$tarball" "$tarball.sha256" "$work_dir/downloaded/"
(cd "$work_dir/downloaded" && sha256sum --quiet -c "$(basename "$tarball").sha256") ||
    { echo "FAIL: $(basename "$tarball").sha256 does not vouch for the tarball alone"; exit 1; }
tar -C "$work_dir" -xzf "$tarball"
tar -C "$work_dir" -xzf "$debug_tarball"
unpacked=$(echo "$work_dir"/OrvixLib-*-linux-$arch)
debug_tree=$unpacked-debug
# How the tarball's programs and the consumers run: with the tarball's
# library on the loader's path, as the README says for a pkg-config build;
# for arm64 under qemu-user, the cross root's libraries first (see
# cmake/toolchain-aarch64-linux-gnu.cmake).
if [ "$arch" = arm64 ]; then
    runner=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E "LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:$unpacked/lib")
else
    runner=(env "LD_LIBRARY_PATH=$unpacked/lib")
fi

echo "== stripped, the debug information beside it by build id"
for binary in "$unpacked/lib/libOrvixLib.so.1" "$unpacked/bin/orvix-call" "$unpacked/bin/orvix-service"; do
    description=$(file -L "$binary")
    grep -q "$machine" <<<"$description" || { echo "FAIL: $binary is not $machine"; exit 1; }
    grep -q ", stripped" <<<"$description" || { echo "FAIL: $binary is not stripped: $description"; exit 1; }
    id=$(sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p' <<<"$description")
    debug_file="$debug_tree/.build-id/${id:0:2}/${id:2}.debug"
    [ -f "$debug_file" ] || { echo "FAIL: no debug file for $binary (build id $id)"; exit 1; }
    grep -q "with debug_info" <<<"$(file "$debug_file")" ||
        { echo "FAIL: $debug_file holds no debug information"; exit 1; }
done

echo "== find_package(OrvixLib CONFIG)"
cmake -S "$repo/tests/consumer" -B "$work_dir/cmake-build" "${toolchain_option[@]}" \
    -DOrvixLib_DIR="$unpacked/lib/cmake/OrvixLib" > /dev/null
cmake --build "$work_dir/cmake-build" > /dev/null
"${runner[@]}" "$work_dir/cmake-build/consumer"

echo "== pkg-config orvixlib, the library found by LD_LIBRARY_PATH as the README says"
flags=$(PKG_CONFIG_PATH="$unpacked/lib/pkgconfig" PKG_CONFIG_LIBDIR="$unpacked/lib/pkgconfig" \
        pkg-config --cflags --libs orvixlib)
echo "pkg-config: $flags"
# shellcheck disable=SC2086  # the flags are words
"$cc" "$repo/tests/consumer/consumer.c" -o "$work_dir/pkg-config-consumer" $flags
"${runner[@]}" "$work_dir/pkg-config-consumer"

echo "== both against the tarball's orvix-service"
for consumer in "$work_dir/cmake-build/consumer" "$work_dir/pkg-config-consumer"; do
    "$repo/tools/with-service.sh" "${runner[@]}" "$unpacked/bin/orvix-service" -- \
        "${runner[@]}" "$consumer" "{port}"
done
for tool in orvix-with-service; do
    [ -x "$unpacked/bin/$tool" ] || { echo "FAIL: the tarball has no bin/$tool"; exit 1; }
done
if [ "$arch" = x64 ]; then
    # (On arm64 CTest would need the emulator before the installed script.)
    echo "== the tested-host example as a team's own project: orvix_add_service_test under CTest"
    cmake -S "$repo/examples/tested-host" -B "$work_dir/example-build" \
        -DOrvixLib_DIR="$unpacked/lib/cmake/OrvixLib" > /dev/null
    cmake --build "$work_dir/example-build" > /dev/null
    ctest --test-dir "$work_dir/example-build" --output-on-failure
fi
echo "ok: the linux-$arch tarball serves a host built against it"
