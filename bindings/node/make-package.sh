#!/usr/bin/env bash
# make-package.sh OUT_DIR BUILD_DIR...
#
# The one orvixlib npm package with every platform's prebuild: the staged
# package of the first BUILD_DIR (its bindings/node/package/), with the
# prebuilds/<platform>-<arch>/ of every BUILD_DIR merged in, packed by npm
# pack into OUT_DIR/orvixlib-VERSION.tgz (npm gives every entry one fixed
# time, so the same inputs pack the same bytes). Prints the file's path.
# CI passes the release builds of linux-x64, linux-arm64, win32 and win64.
set -euo pipefail
out_dir=$(realpath -m "$1")
shift
[ $# -gt 0 ] || { echo "usage: make-package.sh OUT_DIR BUILD_DIR..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$(realpath "$1")/bindings/node/package
[ -f "$first/package.json" ] || { echo "make-package.sh: $first holds no staged package" >&2; exit 1; }
cp -r "$first" "$work/orvixlib"
for build in "$@"; do
    staged=$(realpath "$build")/bindings/node/package/prebuilds
    [ -d "$staged" ] || { echo "make-package.sh: $staged is missing (is the build done?)" >&2; exit 1; }
    cp -r "$staged"/. "$work/orvixlib/prebuilds/"
done
mkdir -p "$out_dir"
rm -f "$out_dir"/orvixlib-*.tgz
(cd "$out_dir" && npm pack --silent "$work/orvixlib" > /dev/null)
echo "$out_dir/$(cd "$out_dir" && ls orvixlib-*.tgz)"
