#!/bin/sh
# Runs a Windows program under Wine for ctest. The first run starts a Wine
# server that outlives its clients for a while, and Wine's services, with
# their output sent away: started by a test instead, they would hold ctest's
# output pipe open and delay every test. The prefix is made by one run while
# the others wait for it (ctest starts many at once, and two runs making one
# prefix at the same time can leave it broken). ORVIX_WINE names the loader
# (wine, or Wine's 64-bit loader for x64 programs).
set -e
: "${WINEDEBUG:=-all,err+module}"
: "${ORVIX_WINE:=wine}"
: "${WINEPREFIX:=$HOME/.wine}"
export WINEDEBUG WINEPREFIX
mkdir -p "$(dirname "$WINEPREFIX")"
(
    flock 9
    wineserver -p30 >/dev/null 2>&1 9>&- || true
    "$ORVIX_WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$WINEPREFIX.lock"
exec "$ORVIX_WINE" "$@"
