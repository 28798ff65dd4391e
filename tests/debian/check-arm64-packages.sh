#!/usr/bin/env bash
# check-arm64-packages.sh WORK_DIR
#
# The three Debian packages cross-built for arm64 in a scratch clone of this
# commit (dpkg-buildpackage -a arm64 with the cross toolchain; the suite
# does not run: no arm64 program runs here without an emulator), lintian
# clean as for amd64, and holding what the amd64 ones hold, for aarch64.
# Needs crossbuild-essential-arm64 and the arm64 C and C++ runtimes
# (libc6:arm64, libstdc++6:arm64, libgcc-s1:arm64), which dpkg-shlibdeps
# reads the dependencies from.
set -euo pipefail
work_dir=$(realpath -m "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work_dir" && mkdir -p "$work_dir"
git clone -q --no-local "$repo" "$work_dir/orvixlib"
echo "== dpkg-buildpackage -a arm64"
(cd "$work_dir/orvixlib" && DEB_BUILD_OPTIONS=nocheck \
    dpkg-buildpackage -a arm64 -Pcross,nocheck -us -uc -b) > "$work_dir/build.log" 2>&1 ||
    { tail -40 "$work_dir/build.log"; fail "the arm64 build"; }
cd "$work_dir"
ls ./*_arm64.deb

echo "== lintian"
lintian --fail-on error,warning --display-info ./*_arm64.changes ||
    fail "lintian"

echo "== what each package holds"
for package in liborvixlib1 liborvixlib-dev orvix-tools; do
    [ "$(dpkg-deb -f "${package}_"*_arm64.deb Architecture)" = arm64 ] || fail "$package is not arm64"
done
mkdir -p contents
for deb in liborvixlib1_*_arm64.deb liborvixlib-dev_*_arm64.deb orvix-tools_*_arm64.deb; do
    dpkg-deb -x "$deb" contents
done
for file in usr/lib/aarch64-linux-gnu/libOrvixLib.so.1 usr/bin/orvix-call usr/bin/orvix-service; do
    file -L "contents/$file" | grep -q "ARM aarch64" || fail "$file is not aarch64"
done
for file in usr/include/orvixlib.h usr/lib/aarch64-linux-gnu/libOrvixLib.so \
            usr/lib/aarch64-linux-gnu/cmake/OrvixLib/OrvixLibConfig.cmake \
            usr/lib/aarch64-linux-gnu/pkgconfig/orvixlib.pc \
            usr/share/man/man1/orvix-call.1.gz usr/share/man/man1/orvix-service.1.gz; do
    [ -e "contents/$file" ] || fail "no $file"
done
grep -q "^prefix=/usr$" contents/usr/lib/aarch64-linux-gnu/pkgconfig/orvixlib.pc || fail "the .pc's prefix"
echo "ok: liborvixlib1, liborvixlib-dev and orvix-tools for arm64, lintian clean"
