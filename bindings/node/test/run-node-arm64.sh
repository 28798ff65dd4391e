#!/usr/bin/env bash
# run-node-arm64.sh ROOT TEST_FILE
# Runs one node:test file with Debian's arm64 Node.js under qemu-user, from
# ROOT, a folder of Debian 12's arm64 packages for it (made here with
# apt-get download when missing: the machine's apt must know arm64). Node's
# own arm64 builds from npm do not start under this qemu (they spin in V8's
# start-up), Debian's does. Children the tests start (Node, orvix-service)
# run under qemu-user too, as the machine has no binfmt handler for it.
set -euo pipefail
root=$(realpath -m "$1")
test_file=$2
packages=(nodejs:arm64 libnode108:arm64 libuv1:arm64 libc-ares2:arm64 libbrotli1:arm64
          libnghttp2-14:arm64 libicu72:arm64 libssl3:arm64 zlib1g:arm64 libc6:arm64
          libstdc++6:arm64 libgcc-s1:arm64 node-acorn node-cjs-module-lexer node-undici)
# Made once, by one test while the others wait (ctest runs them at once),
# in a folder of its own that becomes the root whole.
mkdir -p "$(dirname "$root")"
exec 9> "$root.lock"
flock 9
if [ ! -x "$root/usr/bin/node" ]; then
    making=$(mktemp -d "$root.making.XXXXXX")
    mkdir "$making/debs" "$making/root"
    (cd "$making/debs" && apt-get download -q "${packages[@]}" > download.log 2>&1) ||
        { cat "$making/debs/download.log" >&2; echo "cannot download Debian's arm64 Node.js (does apt know arm64?)" >&2; exit 1; }
    for deb in "$making/debs"/*.deb; do dpkg-deb -x "$deb" "$making/root"; done
    rm -rf "$root" && mv "$making/root" "$root" && rm -rf "$making"
fi
flock -u 9
exec 9>&-
package=${ORVIX_NODE_PACKAGE:?ORVIX_NODE_PACKAGE names the staged package}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/orvix-service" <<SERVICE
#!/bin/sh
exec qemu-aarch64 "$package/prebuilds/linux-arm64/orvix-service" "\$@"
SERVICE
chmod +x "$work/orvix-service"
export ORVIX_SERVICE=$work/orvix-service
export ORVIX_NODE_COMMAND="[\"qemu-aarch64\", \"-L\", \"$root\", \"$root/usr/bin/node\"]"
exec qemu-aarch64 -L "$root" "$root/usr/bin/node" "$test_file"
