#!/usr/bin/env bash
# check-reproducible.sh WORK_DIR PRESET...
# Builds each preset twice, in two folders and at two times, and fails unless
# the artefacts are byte for byte the same. Windows presets: the DLL, its
# PDB, both import libraries, the zip, the wheel and SHA256SUMS; Linux
# presets: the shared library.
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
                    'package/OrvixLib-*.zip.sha256' \
                    'lib/libOrvixLib.so.*.*.*'; do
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
exit $status
