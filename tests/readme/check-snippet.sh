#!/usr/bin/env bash
# check-snippet.sh LANGUAGE BUILD_DIR WORK_DIR [DOTNET]
#
# Takes the README's fenced LANGUAGE program (c, csharp or python) from its
# section on calling OrvixLib from other languages, builds it as a user
# would, and runs it against orvix-service with the port as its argument.
# It must exit 0 and print the reply to its request. ORVIX_LIBRARY_DIR names
# the folder of the build's library when it is not BUILD_DIR/lib.
set -euo pipefail
language=$1
build=$(cd "$2" && pwd)
work=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work" && mkdir -p "$work"

awk -v fence='```'"$language" '
    /^## / { in_section = ($0 == "## Calling OrvixLib from other languages"); next }
    in_section && $0 == fence { in_block = 1; found = 1; next }
    in_block && $0 == "```" { in_block = 0; exit }
    in_block { print }
    END { if (!found) exit 1 }
' "$source_dir/README.md" > "$work/snippet" ||
    { echo "FAIL: README.md has no $language program in its section on other languages"; exit 1; }

# The build's library folder (lib/, or lib/<multiarch>/ in a distribution's build).
library_dir=${ORVIX_LIBRARY_DIR:-$build/lib}
export LD_LIBRARY_PATH=$library_dir
case $language in
    c)
        cp "$work/snippet" "$work/host.c"
        "${CC:-cc}" "$work/host.c" -I "$source_dir/include" -L "$library_dir" -lOrvixLib -o "$work/host"
        run=("$work/host")
        ;;
    csharp)
        # A new console project with the binding's project as its reference;
        # the library comes from LD_LIBRARY_PATH, as from an install.
        dotnet=$4
        export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
        "$dotnet" new console --framework net10.0 -o "$work/host" > /dev/null
        cp "$work/snippet" "$work/host/Program.cs"
        "$dotnet" add "$work/host" reference "$source_dir/bindings/dotnet/OrvixLib.Net.csproj" > /dev/null
        "$dotnet" build "$work/host" --nologo -v quiet --artifacts-path "$work/artifacts" -o "$work/out" > "$work/build.log" 2>&1 ||
            { cat "$work/build.log"; echo "FAIL: the csharp program does not build"; exit 1; }
        run=("$work/out/host")
        ;;
    python)
        cp "$work/snippet" "$work/host.py"
        export PYTHONPATH=$source_dir/bindings/python PYTHONDONTWRITEBYTECODE=1
        run=(/usr/bin/python3 "$work/host.py")
        ;;
    *)
        echo "unknown language $language"
        exit 2
        ;;
esac

output=$("$source_dir/tools/with-service.sh" "$build/bin/orvix-service" -- "${run[@]}" "{port}" 2>&1) ||
    { echo "FAIL: the $language program failed:"; echo "$output"; exit 1; }
grep -q "result 0, reply ping" <<<"$output" ||
    { echo "FAIL: the $language program did not show its reply:"; echo "$output"; exit 1; }
echo "ok: the README's $language program ran as shown"
