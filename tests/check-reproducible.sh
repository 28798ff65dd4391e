#!/usr/bin/env bash
# check-reproducible.sh WORK_DIR PRESET...
# Builds each preset twice, in two folders and at two times, and fails unless
# the artefacts are byte for byte the same. Windows presets: the DLL, its
# PDB, both import libraries, the zip, the wheel and SHA256SUMS; Linux
# presets: the shared library; every preset: its Node.js addon (and for linux-arm64-package its tarball, wheel
# and checksums). With win32-package, win64-package, linux-arm64-package and
# a Linux x64 preset among them, and .NET there, the NuGet package and its
# symbol package too, packed twice from the first builds' natives.
set -euo pipefail
work_dir=$(realpath -m "$1")
shift
status=0
for preset in "$@"; do
    for round in first second; do
        cmake --preset "$preset" -B "$work_dir/$preset-$round" >/dev/null
        cmake --build "$work_dir/$preset-$round" -j 8 >/dev/null
        sleep 2  # the second build starts in another second
    done
    for artefact in bin/OrvixLib.dll bin/OrvixLib.pdb lib/libOrvixLib.dll.a src/OrvixLib.lib \
                    'package/OrvixLib-*.zip' 'package/python/orvixlib-*.whl' package/SHA256SUMS \
                    'package/OrvixLib-*.zip.sha256' 'package/OrvixLib-*.tar.gz' \
                    'package/OrvixLib-*.tar.gz.sha256' 'package/python/orvixlib-*.whl.sha256' \
                    'lib/libOrvixLib.so.*.*.*' 'bindings/node/package/prebuilds/*/orvixlib.node'; do
        # shellcheck disable=SC2086  # the patterns are globs
        for first in $work_dir/$preset-first/$artefact; do
            [ -f "$first" ] || continue
            second=$work_dir/$preset-second/${first#"$work_dir/$preset-first/"}
            if cmp -s "$first" "$second"; then
                echo "same: $preset ${first#"$work_dir/$preset-first/"} $(sha256sum <"$first" | cut -c1-16)"
            else
                echo "DIFFERENT: $preset ${first#"$work_dir/$preset-first/"}"
                status=1
            fi
        done
    done
done

# compare_files LABEL FIRST SECOND
compare_files() {
    if cmp -s "$2" "$3"; then
        echo "same: $1 $(sha256sum <"$2" | cut -c1-16)"
    else
        echo "DIFFERENT: $1"
        status=1
    fi
}

linux_preset=""
for preset in "$@"; do
    case $preset in win*|linux-arm64*) ;; *) linux_preset=$preset ;; esac
done
if command -v dotnet > /dev/null && [ -n "$linux_preset" ] && [ -d "$work_dir/linux-arm64-package-first" ] &&
   [ -d "$work_dir/win32-package-first" ] && [ -d "$work_dir/win64-package-first" ]; then
    repo=$(cd "$(dirname "$0")/.." && pwd)
    for round in first second; do
        "$repo/bindings/dotnet/pack.sh" "$work_dir/$linux_preset-first" "$work_dir/linux-arm64-package-first" \
            "$work_dir"/win32-package-first/package/OrvixLib-*-windows-x86.zip \
            "$work_dir"/win64-package-first/package/OrvixLib-*-windows-x64.zip \
            "$work_dir/nuget-$round" > /dev/null
        sleep 2
    done
    for package in "$work_dir"/nuget-first/feed/OrvixLib.*.nupkg "$work_dir"/nuget-first/feed/OrvixLib.*.snupkg; do
        compare_files "nuget $(basename "$package")" "$package" "$work_dir/nuget-second/feed/$(basename "$package")"
    done
fi
exit $status
