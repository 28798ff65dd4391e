#!/usr/bin/env bash
# check-package.sh LINUX_BUILD LINUX_ARM64_BUILD WIN32_ZIP WIN64_ZIP WORK_DIR
#
# Packs the OrvixLib and OrvixLib.Testing NuGet packages with pack.sh
# (`dotnet pack`, the native library and orvix-service from LINUX_BUILD and
# from each zip) into WORK_DIR/feed, checks what they hold, runs a team's
# xunit project that tests with OrvixLib.Testing's FakeService under
# `dotnet test`, then uses OrvixLib as a .NET developer does: a new console project,
# `dotnet add package OrvixLib` from that folder, host/Program.cs as its
# program, and runs it
#   - on linux-x64 against LINUX_BUILD's orvix-service, with no LD_LIBRARY_PATH,
#     by dotnet run and published in every form (framework-dependent,
#     self-contained, single-file with and without the native library
#     inside, trimmed, NativeAOT), none warning of the binding; with its own
#     copy beside it and another on LD_LIBRARY_PATH, its own; with only the
#     installed library (the soname) and a raw declaration called first, that;
#   - published self-contained for linux-arm64 and run under qemu-user;
#   - published self-contained for win-x64 and win-x86, under Wine, against
#     the zip's own orvix-service.exe;
# and builds it for .NET Framework 4.6.2 as x86, x64 and AnyCPU, where the
# package's build targets must put the DLL of the process's bitness beside
# the program. Needs dotnet and a NuGet registry; Wine for the Windows runs
# (WINEPREFIX_WIN32 and WINEPREFIX_WIN64 name their prefixes; x64 runs
# under Wine's 64-bit loader).
set -euo pipefail
linux_build=$(realpath "$1")
linux_arm64_build=$(realpath "$2")
win32_zip=$(realpath "$3")
win64_zip=$(realpath "$4")
work_dir=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# A cache of the run's own, so that a package packed again under the same
# version is never taken from an older cache; what the registry serves stays
# cached between runs.
export NUGET_PACKAGES=$work_dir/../dotnet-package-cache
rm -rf "$NUGET_PACKAGES/orvixlib" "$work_dir" && mkdir -p "$work_dir/natives" "$NUGET_PACKAGES"
fail() { echo "FAIL: $*"; exit 1; }

echo "== dotnet pack"
"$here/pack.sh" "$linux_build" "$linux_arm64_build" "$win32_zip" "$win64_zip" "$work_dir"
version=$(PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$repo/bindings/python" /usr/bin/python3 -c \
    "import orvixlib._version as v; print(v.__version__)")
zip_bin() { echo "$work_dir"/zip-"$1"/OrvixLib-*/bin/"$2"; }
package=$work_dir/feed/OrvixLib.$version.nupkg
[ -f "$package" ] || fail "no $package"
[ -f "$work_dir/feed/OrvixLib.$version.snupkg" ] || fail "no symbol package beside $package"
/usr/bin/python3 "$here/inspect_package.py" "$package" "$version" "$repo/tests/windows/inspect_dll.py"
/usr/bin/python3 "$here/inspect_testing_package.py" "$work_dir/feed/OrvixLib.Testing.$version.nupkg" "$version"

echo "== a new console project: dotnet add package OrvixLib from the local feed"
"$here/write-nuget-config.sh" "$work_dir/feed" "$work_dir/nuget.config"
cd "$work_dir"
dotnet new console --framework net10.0 -o host > /dev/null
cp "$here/host/Program.cs" host/Program.cs
dotnet add host package OrvixLib --version "$version" > /dev/null
dotnet build host -c Release --nologo -v quiet -o host/out > /dev/null

echo "== a team's test project: OrvixLib.Testing's FakeService from the local feed, under dotnet test"
mkdir -p consumer-tests
cp "$here/testing/consumer/Consumer.Tests.csproj" "$here"/testing/consumer/*.cs consumer-tests/
env -u LD_LIBRARY_PATH -u ORVIX_LIBRARY -u ORVIX_SERVICE dotnet test consumer-tests --nologo \
    -p:OrvixVersion="$version" > consumer-tests.log 2>&1 || { tail -60 consumer-tests.log; fail "the test project"; }
grep -E "Passed!|Failed!" consumer-tests.log

echo "== linux-x64, no LD_LIBRARY_PATH"
env -u LD_LIBRARY_PATH -u ORVIX_LIBRARY host/out/host
env -u LD_LIBRARY_PATH -u ORVIX_LIBRARY "$repo/tools/with-service.sh" "$linux_build/bin/orvix-service" -- \
    host/out/host "{port}" > linux.log 2>&1 || { cat linux.log; fail "the linux-x64 host"; }
grep -q "host: 100 requests answered" linux.log || { cat linux.log; fail "the linux-x64 host"; }
grep "^host:" linux.log

# run_host NAME COMMAND...: runs the host against LINUX_BUILD's service; it
# must answer every request.
run_host() {
    local name=$1
    shift
    env -u ORVIX_LIBRARY "$repo/tools/with-service.sh" "$linux_build/bin/orvix-service" -- \
        "$@" > "$name.log" 2>&1 || { tail -40 "$name.log"; fail "$name"; }
    grep -q "host: 100 requests answered" "$name.log" || { tail -40 "$name.log"; fail "$name"; }
    grep "^host: native library" "$name.log"
}

echo "== linux-x64 in every publish form, no LD_LIBRARY_PATH"
unset LD_LIBRARY_PATH
run_host "dotnet-run" dotnet run --project host -c Release -- "{port}"
while read -r form options; do
    # shellcheck disable=SC2086  # the options are words
    dotnet publish host -c Release --nologo -r linux-x64 $options -o "publish-$form" > "publish-$form.log" 2>&1 ||
        { cat "publish-$form.log"; fail "publish $form"; }
    # The binding must cost a trimmed or native program no warning.
    if grep -E "warning (IL|CA)[0-9]+" "publish-$form.log"; then fail "publish $form warned"; fi
    program=publish-$form/host
    run_host "linux-$form" "$program" "{port}"
done <<'FORMS'
framework-dependent --self-contained false
self-contained --self-contained true
single-file --self-contained true -p:PublishSingleFile=true
single-file-natives-inside --self-contained true -p:PublishSingleFile=true -p:IncludeNativeLibrariesForSelfExtract=true
trimmed --self-contained true -p:PublishTrimmed=true
native-aot -p:PublishAot=true
FORMS
[ -z "$(find publish-native-aot -name '*.dll' -print -quit)" ] || fail "the NativeAOT program is not native alone"

echo "== the application's own copy comes before another on LD_LIBRARY_PATH"
mkdir -p elsewhere
cp "$linux_build/lib/libOrvixLib.so.1" elsewhere/libOrvixLib.so.1
cp "$linux_build/lib/libOrvixLib.so.1" elsewhere/libOrvixLib.so
LD_LIBRARY_PATH=$work_dir/elsewhere run_host "app-local-first" publish-framework-dependent/host "{port}"
grep -q "^host: native library $work_dir/publish-framework-dependent/libOrvixLib.so\$" app-local-first.log ||
    fail "the host loaded another library than its own"

echo "== the raw declarations called first find the installed library by its soname"
cp -r publish-framework-dependent publish-soname-only
rm publish-soname-only/libOrvixLib.so
mkdir -p soname-only
cp "$linux_build/lib/libOrvixLib.so.1" soname-only/
LD_LIBRARY_PATH=$work_dir/soname-only run_host "raw-first" publish-soname-only/host --raw-first "{port}"
grep -q "^host: native library $work_dir/soname-only/libOrvixLib.so.1\$" raw-first.log ||
    fail "the raw declarations did not fall back on the soname"

echo "== with no library anywhere, the binding says where it looked and what to do"
if env -u LD_LIBRARY_PATH publish-soname-only/host 1 > no-library.log 2>&1; then
    fail "a host with no native library ran"
fi
grep -q "OrvixLib's native library was not found" no-library.log &&
    grep -q "installed libOrvixLib.so.1" no-library.log ||
    { cat no-library.log; fail "the missing library is not explained"; }

echo "== linux-arm64, self-contained, under qemu-user"
dotnet publish host -c Release --nologo -v quiet -r linux-arm64 --self-contained -o publish-linux-arm64 > /dev/null
file publish-linux-arm64/libOrvixLib.so | grep -q "ARM aarch64" || fail "linux-arm64: the published library is not aarch64"
# No ICU under the emulator's root: invariant globalization.
# The cross root's libraries first (see cmake/toolchain-aarch64-linux-gnu.cmake).
DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=1 run_host "linux-arm64" \
    "$(command -v qemu-aarch64)" -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib \
    publish-linux-arm64/host "{port}"

for arch in x64 x86; do
    echo "== win-$arch, self-contained, under Wine against the zip's orvix-service.exe"
    dotnet publish host -c Release --nologo -v quiet -r "win-$arch" --self-contained -o "publish-$arch" > /dev/null
    cmp -s "publish-$arch/OrvixLib.dll" "$(zip_bin $arch OrvixLib.dll)" ||
        fail "win-$arch: the published OrvixLib.dll is not the package's"
    prefix_var=WINEPREFIX_WIN32; [ $arch = x64 ] && prefix_var=WINEPREFIX_WIN64
    wine_run=("$repo/cmake/wine-run.sh")
    # Wine's own 64-bit loader for x64, which passes SIGINT on as Ctrl+C.
    loader=wine; [ $arch = x64 ] && [ -x /usr/lib/wine/wine64 ] && loader=/usr/lib/wine/wine64
    ORVIX_WINE=$loader WINEPREFIX=${!prefix_var:-$HOME/.wine} "$repo/tools/with-service.sh" \
        "${wine_run[@]}" "$(zip_bin $arch orvix-service.exe)" -- \
        "${wine_run[@]}" "publish-$arch/host.exe" "{port}" > "win-$arch.log" 2>&1 ||
        { tail -40 "win-$arch.log"; fail "the win-$arch host under Wine"; }
    bits=64; [ $arch = x86 ] && bits=32
    grep -q "in a $bits-bit process" "win-$arch.log" || { cat "win-$arch.log"; fail "win-$arch ran as another bitness"; }
    grep -q "host: 100 requests answered" "win-$arch.log" || { tail -40 "win-$arch.log"; fail "the win-$arch host"; }
    grep "^host:" "win-$arch.log" | tr -d '\r'
done

echo "== .NET Framework 4.6.2: the build targets put the DLL of the process's bitness beside the program"
while read -r platform prefer32 expected; do
    out="framework-$platform-$prefer32"
    dotnet build host -c Release --nologo -v quiet -f net462 -p:TargetFrameworks=net462 \
        -p:PlatformTarget="$platform" -p:Prefer32Bit="$prefer32" -p:LangVersion=10 \
        -p:ImplicitUsings=disable -o "$out" > "$out.log" 2>&1 || { cat "$out.log"; fail "$out build"; }
    [ -f "$out/OrvixLib.dll" ] || fail "$out: no OrvixLib.dll beside host.exe"
    /usr/bin/python3 "$repo/tests/windows/inspect_dll.py" "$out/OrvixLib.dll" --machine "$expected" \
        --version "$version" > /dev/null || fail "$out: OrvixLib.dll is not the $expected one"
    echo "$platform, Prefer32Bit=$prefer32: the $expected OrvixLib.dll beside the program"
done <<'CASES'
x86 false x86
x64 false x64
AnyCPU true x86
AnyCPU false x64
CASES
echo "ok: the OrvixLib package serves linux-x64, win-x64, win-x86 and .NET Framework hosts"
