#!/bin/bash
# with-service-killed.sh WITH-SERVICE SERVICE...
#
# Kills WITH-SERVICE (with-service.sh) by SIGKILL, which no trap sees, while
# its command runs, and checks that the service it started stops by itself.
# The service's standard error is a FIFO that this script reads to its end:
# the end comes when the last writer (the service) is gone.
set -euo pipefail
with_service=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/orvix-with-service-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkfifo "$work/ready" "$work/log" "$work/hold"
# FIFOs opened for reading and writing, so that no open waits for the other
# end. The command reads "hold" until this script's end closes it.
exec {ready}<> "$work/ready" {hold}<> "$work/hold"

timeout 120 cat "$work/log" > "$work/said" &
reader=$!
"$with_service" "$@" -- sh -c 'echo $$ > "$1"; exec cat > /dev/null' sh "$work/ready" \
    < "$work/hold" 2> "$work/log" &
script=$!
if ! read -r -t 120 command_pid <&"$ready"; then
    echo "the command did not start within 120 s" >&2
    exit 1
fi
kill -KILL "$script" "$command_pid"
wait "$script" 2>/dev/null || true
if ! wait "$reader"; then
    echo "the service outlived its with-service.sh by 120 s" >&2
    exit 1
fi
grep -q "orvix-service: stopped" "$work/said" ||
    { echo "the service did not say it stopped; it said:" >&2; cat "$work/said" >&2; exit 1; }
echo "the service stopped with its killed with-service.sh"
