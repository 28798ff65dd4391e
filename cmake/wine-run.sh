#!/bin/sh
# Runs a Windows program under Wine for ctest. The first run starts a Wine
# server that outlives its clients for a while, and Wine's services, with
# their output sent away: started by a test instead, they would hold ctest's
# output pipe open and delay every test. ORVIX_WINE names the loader (wine,
# or Wine's 64-bit loader for x64 programs).
set -e
: "${WINEDEBUG:=-all,err+module}"
: "${ORVIX_WINE:=wine}"
export WINEDEBUG
wineserver -p30 >/dev/null 2>&1 || true
"$ORVIX_WINE" wineboot </dev/null >/dev/null 2>&1 || true
exec "$ORVIX_WINE" "$@"
