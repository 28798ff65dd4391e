#!/usr/bin/env bash
# check-architecture-mismatch.sh WIN32_BUILD WIN64_BUILD WORK_DIR
# A host of one bitness beside the DLL of the other, under Wine: orvix-call
# and the C example must fail with a message that names the mismatch.
set -euo pipefail
win32_build=$1
win64_build=$2
work_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
export WINEDEBUG=-all

status=0
check() {  # check HOST_BUILD DLL_BUILD PREFIX LOADER
    local host_build=$1 dll_build=$2 loader=$4
    export WINEPREFIX=$3
    local dir="$work_dir/$(basename "$host_build")-host"
    rm -rf "$dir" && mkdir -p "$dir"
    cp "$host_build/bin/orvix-call.exe" "$host_build/bin/orvix_c_host.exe" "$dir/"
    cp "$dll_build/bin/OrvixLib.dll" "$dir/"
    # The DLL never loads, so no call is made and no port is reached.
    local -a call_program=(orvix-call.exe --port 1 text)
    local -a c_host=(orvix_c_host.exe 1)
    local name
    for name in call_program c_host; do
        local -n program=$name
        local output
        output=$(cd "$dir" && ORVIX_WINE=$loader "$here/../../cmake/wine-run.sh" "${program[@]}" 2>&1) &&
            { echo "FAIL: ${program[*]} loaded a DLL of the other architecture"; status=1; continue; }
        if grep -q "another architecture than this" <<<"$output"; then
            echo "ok: $(basename "$host_build") ${program[*]}: $(grep -o 'built for another.*process' <<<"$output")"
        else
            echo "FAIL: ${program[*]} said: $output"
            status=1
        fi
    done
}
check "$win32_build" "$win64_build" "${WIN32_WINEPREFIX:-$PWD/build/wine-prefix-win32}" wine
check "$win64_build" "$win32_build" "${WIN64_WINEPREFIX:-$PWD/build/wine-prefix-win64}" /usr/lib/wine/wine64
exit $status
