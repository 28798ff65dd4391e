#!/usr/bin/env bash
# run-node.sh EMULATOR NODE_EXE TEST_FILE
# Runs one node:test file with a Windows node.exe under Wine (EMULATOR):
# its output goes to files, since Node's Windows build fails at start
# under Wine when its standard output is a pipe, then is shown.
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" "$2" "$3" > "$work/out" 2> "$work/err" < /dev/null
status=$?
cat "$work/out"
cat "$work/err" >&2
exit $status
