#!/usr/bin/env bash
# check-quick-start.sh WORK_DIR
#
# Follows the README's Quick start as a newcomer would, on a fresh Debian 12:
# a minimal root made with debootstrap, a clone of this commit in it, and
# the Quick start's own command lines, taken from README.md, run there with
# nothing installed first. Then, in the same root and in the README's order,
# each channel of "Getting OrvixLib" that needs neither .NET nor Wine (nor an
# emulator): its
# own command lines as they stand there, then the user's command, and a
# check that what the user got works. Fails on any failing line, any failing
# test, or a demo that shows no exchange. Needs root and the Debian mirror.
set -euo pipefail
work_dir=$(mkdir -p "$1" && cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/fresh-debian-root.sh
source "$repo/tests/support/fresh-debian-root.sh"
make_fresh_root "$work_dir"
root=$fresh_root

# The Quick start's command lines: the indented lines of its section. The
# clone line names no address a machine can reach; the clone is made here
# instead, and the newcomer starts in it. `sudo` is dropped: the newcomer is
# root there, as the README allows.
commands=$(awk '
    /^## / { in_section = ($0 == "## Quick start") ; next }
    in_section && /^    [^ ]/ { sub(/^    /, ""); print }
' "$repo/README.md")
[ -n "$commands" ] || { echo "FAIL: README.md has no Quick start command lines"; exit 1; }
grep -q "git clone" <<<"$commands" || { echo "FAIL: the Quick start no longer clones"; exit 1; }
script=$(sed -e 's/^sudo //' -e 's/^git clone .*/cd \/root\/orvixlib/' <<<"$commands")
echo "== the Quick start's lines, as a newcomer runs them:"
sed 's/^/    /' <<<"$script"

git clone -q --no-local "$repo" "$root/root/orvixlib"

status=0
in_fresh_root "cd /root
$script" > "$work_dir/quick-start.log" 2>&1 || status=$?

tail -40 "$work_dir/quick-start.log"
if [ "$status" -ne 0 ]; then
    echo "FAIL: a Quick start line failed (status $status); the whole log: $work_dir/quick-start.log"
    exit 1
fi
grep -q "request_id: result 0" "$work_dir/quick-start.log" ||
    { echo "FAIL: the demo showed no exchange"; exit 1; }
grep -Eq "^100% tests passed, 0 tests failed out of [1-9]" "$work_dir/quick-start.log" ||
    { echo "FAIL: the test run did not pass"; exit 1; }
echo "ok: the Quick start passes on a fresh Debian 12 with the packages it lists"

# shellcheck source=readme-channel.sh
source "$repo/tests/newcomer/readme-channel.sh"
readme=$repo/README.md
# run_channel NAME SCRIPT: SCRIPT's lines in the root, logged to a file of
# the channel's own; the log's end is shown when it fails.
run_channel() {
    local log
    log="$work_dir/channel-$(tr -c 'a-zA-Z0-9\n' '-' <<<"$1" | head -c 40).log"
    echo "== $1, as the README has it:"
    sed 's/^/    /' <<<"$2"
    if ! in_fresh_root "$2" > "$log" 2>&1; then
        tail -40 "$log"
        echo "FAIL: the README's \"$1\" did not pass; the whole log: $log"
        exit 1
    fi
    echo "ok: $1"
}

run_channel "Build from source" "cd /root/orvixlib
$(channel_block "$readme" "Build from source" 1)
LD_LIBRARY_PATH=/opt/orvixlib/lib /opt/orvixlib/bin/orvix-call --version
$(channel_block "$readme" "Build from source" 2)
left=\$(find /opt/orvixlib ! -type d)
[ -z \"\$left\" ] || { echo \"the uninstall left: \$left\"; exit 1; }
! PKG_CONFIG_PATH=/opt/orvixlib/lib/pkgconfig pkg-config --exists orvixlib"

run_channel "Debian packages" "cd /root/orvixlib
$(channel_block "$readme" "Debian packages" 1)
cd /root
$(channel_block "$readme" "Debian packages" 2)
ls /root/*-dbgsym_*.deb
orvix-call --version
/root/orvixlib/tools/with-service.sh orvix-service -- orvix-call --port {port} 'from the packages'"

run_channel "Linux x64 tarball and Python wheel" "cd /root/orvixlib
$(channel_block "$readme" "Linux x64 tarball and Python wheel" 1)
$(channel_block "$readme" "Linux x64 tarball and Python wheel" 2)
cd /
python -c 'import orvixlib; orvixlib.Library(); print(\"the wheel loads its library\")'
deactivate
mkdir -p /root/downloaded-x64 && cd /root/downloaded-x64
cp /root/orvixlib/build/linux-package/package/OrvixLib-*-linux-x64.tar.gz* .
$(channel_block "$readme" "Linux x64 tarball and Python wheel" 3)
LD_LIBRARY_PATH=\$(echo OrvixLib-*-linux-x64/lib) OrvixLib-*-linux-x64/bin/orvix-call --version
cp /root/orvixlib/build/linux-package/package/OrvixLib-*-linux-x64-debug.tar.gz .
$(channel_block "$readme" "Linux x64 tarball and Python wheel" 4)
ls /usr/lib/debug/.build-id/*/*.debug"

run_channel "Windows zips, x86 and x64" "cd /root/orvixlib
$(channel_block "$readme" "Windows zips, x86 and x64" 1)
mkdir -p /root/downloaded && cd /root/downloaded
cp /root/orvixlib/build/win32-package/package/OrvixLib-*-windows-x86.zip* .
$(channel_block "$readme" "Windows zips, x86 and x64" 2)
python3 -m zipfile -e OrvixLib-*-windows-x86.zip .
ls OrvixLib-*/bin/OrvixLib.dll"

run_channel "Linux arm64 tarball and wheel" "cd /root/orvixlib
$(channel_block "$readme" "Linux arm64 tarball and wheel" 1)
ls build/linux-arm64-package/package/python/orvixlib-*-manylinux2014_aarch64.whl
mkdir -p /root/downloaded-arm64 && cd /root/downloaded-arm64
cp /root/orvixlib/build/linux-arm64-package/package/OrvixLib-*-linux-arm64.tar.gz* .
$(channel_block "$readme" "Linux arm64 tarball and wheel" 2)
ls OrvixLib-*-linux-arm64/lib/libOrvixLib.so.1 OrvixLib-*-linux-arm64/lib/cmake/OrvixLib/OrvixLibConfig.cmake
cd /root/orvixlib
$(channel_block "$readme" "Linux arm64 tarball and wheel" 4)
ls /root/liborvixlib1_*_arm64.deb /root/liborvixlib-dev_*_arm64.deb /root/orvix-tools_*_arm64.deb"
