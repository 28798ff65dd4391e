#!/usr/bin/env bash
# check-nuget-channel.sh WORK_DIR
#
# The README's "NuGet (C#)" channel as it stands there, on this machine
# (it needs Microsoft's .NET SDK, which a fresh Debian root lacks): a clean
# clone of this commit, the channel's own command lines run in it, then the
# user's command in a new console project whose package source is the folder
# they filled, and that project built and run against the clone's
# orvix-service.
set -euo pipefail
work_dir=$(realpath -m "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=readme-channel.sh
source "$repo/tests/newcomer/readme-channel.sh"
build=$(channel_block "$repo/README.md" "NuGet (C#)" 1)
user=$(channel_block "$repo/README.md" "NuGet (C#)" 2)
tester=$(channel_block "$repo/README.md" "NuGet (C#)" 3)
echo "== NuGet (C#), as the README has it:"
sed 's/^/    /' <<<"$build"$'\n'"$user"$'\n'"$tester"

rm -rf "$work_dir" && mkdir -p "$work_dir"
git clone -q --no-local "$repo" "$work_dir/orvixlib"
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export NUGET_PACKAGES=$work_dir/package-cache
(cd "$work_dir/orvixlib" && bash -euo pipefail -c "$build") > "$work_dir/build.log" 2>&1 ||
    { tail -40 "$work_dir/build.log"; echo "FAIL: the channel's build lines; log: $work_dir/build.log"; exit 1; }
feed=$work_dir/orvixlib/build/nuget/feed
ls "$feed"/OrvixLib.*.nupkg

cd "$work_dir"
dotnet new console --framework net10.0 -o app > /dev/null
# The nuget.config of the binding's README, with the feed's folder in it.
awk '/^```xml$/ { in_block = 1; next } in_block && /^```$/ { exit } in_block { print }' \
    "$repo/bindings/dotnet/README.md" | sed "s|/path/to/orvixlib/build/nuget/feed|$feed|" > app/nuget.config
grep -q "$feed" app/nuget.config || { echo "FAIL: bindings/dotnet/README.md has no nuget.config"; exit 1; }
cp "$repo/bindings/dotnet/host/Program.cs" app/Program.cs
(cd app && bash -euo pipefail -c "$user") > user.log 2>&1 ||
    { cat user.log; echo "FAIL: the user's command"; exit 1; }
# A test project beside it takes OrvixLib.Testing from the same feed.
dotnet new console --framework net10.0 -o app-tests > /dev/null
cp app/nuget.config app-tests/nuget.config
(cd app-tests && bash -euo pipefail -c "$tester") > tester.log 2>&1 ||
    { cat tester.log; echo "FAIL: the test project's command"; exit 1; }
dotnet build app -c Release --nologo -v quiet -o app/out > /dev/null
env -u LD_LIBRARY_PATH "$repo/tools/with-service.sh" "$work_dir/orvixlib/build/linux-package/bin/orvix-service" -- \
    app/out/app "{port}" > run.log 2>&1 || { cat run.log; echo "FAIL: the app built from the package"; exit 1; }
grep "^host:" run.log
echo "ok: NuGet (C#) as the README has it"
