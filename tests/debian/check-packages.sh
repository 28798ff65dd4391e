#!/usr/bin/env bash
# check-packages.sh WORK_DIR [BASE_TAR]
#
# Builds the Debian packages as a distribution would, in a scratch clone of
# this commit (dpkg-buildpackage -us -uc -b, the suite included), runs
# lintian on them, then installs them on a fresh Debian 12 root (from
# BASE_TAR, the newcomer leg's, when given) and there, as a user of the
# packages, builds one host with pkg-config and one with find_package and
# runs both, and orvix-call, against the packaged orvix-service, with no
# LD_LIBRARY_PATH. Needs root and the Debian mirror.
set -euo pipefail
work_dir=$(mkdir -p "$1" && cd "$1" && pwd)
base=${2:-}
repo=$(cd "$(dirname "$0")/../.." && pwd)

header_version=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$repo/bindings/python" /usr/bin/python3 -c \
    "import orvixlib._version as v; print(v.__version__)")
changelog_version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
[ "${changelog_version%%-*}" = "$header_version" ] ||
    { echo "FAIL: debian/changelog is at $changelog_version, the header at $header_version"; exit 1; }

echo "== dpkg-buildpackage in a scratch clone"
rm -rf "$work_dir/packages" && mkdir -p "$work_dir/packages"
git clone -q --no-local "$repo" "$work_dir/packages/orvixlib"
(cd "$work_dir/packages/orvixlib" && dpkg-buildpackage -us -uc -b -j8) > "$work_dir/build.log" 2>&1 ||
    { tail -60 "$work_dir/build.log"; echo "FAIL: dpkg-buildpackage; the whole log: $work_dir/build.log"; exit 1; }
changes=$(echo "$work_dir"/packages/orvixlib_*.changes)
debs=()
for package in liborvixlib1 liborvixlib-dev orvix-tools; do
    deb=$(echo "$work_dir/packages/${package}_${changelog_version}_"*.deb)
    [ -f "$deb" ] || { echo "FAIL: no $package package"; exit 1; }
    debs+=("$deb")
done
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -t | grep -qx ./symbols ||
    { echo "FAIL: liborvixlib1 carries no symbols file"; exit 1; }

echo "== lintian"
# Warnings fail too: any that is accepted is overridden, with the reason, in debian/.
lintian --fail-on error,warning --display-info "$changes"

echo "== the packages on a fresh Debian 12, and hosts built against them"
# shellcheck source=../support/fresh-debian-root.sh
source "$repo/tests/support/fresh-debian-root.sh"
make_fresh_root "$work_dir" "$base"
mkdir -p "$fresh_root/root/debs" "$fresh_root/root/host"
cp "${debs[@]}" "$fresh_root/root/debs/"
cp "$repo/tests/consumer/CMakeLists.txt" "$repo/tests/consumer/consumer.c" \
   "$repo/tools/with-service.sh" "$fresh_root/root/host/"
in_fresh_root '
apt-get update -qq
apt-get install -y -qq --no-install-recommends gcc libc6-dev make cmake pkg-config > /dev/null
apt-get install -y -qq --no-install-recommends /root/debs/*.deb > /dev/null
cd /root/host
[ -z "${LD_LIBRARY_PATH:-}" ]
echo "pkg-config: $(pkg-config --modversion orvixlib) $(pkg-config --cflags --libs orvixlib)"
cc consumer.c -o pkg-config-host $(pkg-config --cflags --libs orvixlib)
cmake -S . -B cmake-build > /dev/null
cmake --build cmake-build > /dev/null
./pkg-config-host
./cmake-build/consumer
./with-service.sh orvix-service -- ./pkg-config-host "{port}"
./with-service.sh orvix-service -- ./cmake-build/consumer "{port}"
./with-service.sh orvix-service -- orvix-call --port "{port}" --id 7 "from the packages"
' > "$work_dir/fresh-root.log" 2>&1 || { cat "$work_dir/fresh-root.log"; echo "FAIL: on the fresh root"; exit 1; }
cat "$work_dir/fresh-root.log"
grep -q 'request_id: result 0, reply 17 bytes "from the packages"' "$work_dir/fresh-root.log" ||
    { echo "FAIL: orvix-call from the packages made no exchange"; exit 1; }
echo "ok: the Debian packages build, pass lintian, install and serve hosts on a fresh Debian 12"
