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
