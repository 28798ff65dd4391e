#!/bin/sh
# Runs a Windows program under Wine for ctest. The first run starts a Wine
# server that outlives its clients for a while, and Wine's services, with
# their output sent away: started by a test instead, they would hold ctest's
# output pipe open and delay every test.
set -e
: "${WINEDEBUG:=-all,err+module}"
export WINEDEBUG
wineserver -p30 >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1 || true
exec wine "$@"
