#!/usr/bin/env bash
# check-quick-start.sh WORK_DIR
#
# Follows the README's Quick start as a newcomer would, on a fresh Debian 12:
# a minimal root made with debootstrap, a clone of this commit in it, and
# the Quick start's own command lines, taken from README.md, run there with
# nothing installed first. Fails on any failing line, any failing test, or
# a demo that shows no exchange. Needs root and the Debian mirror.
set -euo pipefail
work_dir=$(mkdir -p "$1" && cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
root=$work_dir/root
base=$work_dir/bookworm-minbase.tar
mirror=${ORVIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}

mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

# The base root is made once and kept as a tarball; each run unpacks it anew.
if [ ! -f "$base" ]; then
    rm -rf "$root"
    debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work_dir/debootstrap.log" 2>&1 ||
        { tail -20 "$work_dir/debootstrap.log"; exit 1; }
    tar -C "$root" -cf "$base" .
fi
rm -rf "$root" && mkdir -p "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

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

for target in proc sys dev dev/pts; do
    mkdir -p "$root/$target"
    case $target in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount -t sysfs sys "$root/sys" ;;
        *) mount --bind "/$target" "$root/$target" ;;
    esac
    mounted+=("$root/$target")
done

status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 \
    bash -euo pipefail -c "cd /root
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
