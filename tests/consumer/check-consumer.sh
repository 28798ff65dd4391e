#!/usr/bin/env bash
# check-consumer.sh BUILD_DIR WORK_DIR
# Installs OrvixLib from BUILD_DIR into WORK_DIR/prefix, then builds and runs a
# consumer against it twice: through find_package and through pkg-config.
set -euo pipefail
build_dir=$1
work_dir=$2
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work_dir"
prefix="$work_dir/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libOrvixLib.so.1' -print -quit)")

echo "== find_package(OrvixLib CONFIG)"
cmake -S "$here" -B "$work_dir/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work_dir/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work_dir/cmake-build/consumer"

echo "== pkg-config orvixlib"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
echo "pkg-config: $(pkg-config --modversion orvixlib) $(pkg-config --cflags --libs orvixlib)"
# shellcheck disable=SC2046  # the flags are words
cc "$here/consumer.c" -o "$work_dir/pkg-config-consumer" $(pkg-config --cflags --libs orvixlib)
LD_LIBRARY_PATH="$libdir" "$work_dir/pkg-config-consumer"

echo "== the consumer against the installed orvix-service"
LD_LIBRARY_PATH="$libdir" "$here/../../tools/with-service.sh" "$prefix/bin/orvix-service" -- \
    "$work_dir/cmake-build/consumer" "{port}"
