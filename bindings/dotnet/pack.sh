#!/usr/bin/env bash
# pack.sh LINUX_BUILD LINUX_ARM64_BUILD WIN32_ZIP WIN64_ZIP WORK_DIR
#
# Makes the OrvixLib NuGet package with `dotnet pack`: the managed assemblies
# with the native library from LINUX_BUILD and LINUX_ARM64_BUILD (build
# folders holding lib/libOrvixLib.so.1) and the DLL from each Windows zip, into
# WORK_DIR/feed (OrvixLib.VERSION.nupkg and its .snupkg); and the
# OrvixLib.Testing package beside it, with orvix-service from the same
# places (bin/orvix-service, the zips' bin/orvix-service.exe). Each zip is left
# unpacked in WORK_DIR/zip-x86 and zip-x64. The same commit and natives give
# the same bytes in any folder. Needs the .NET SDK and a NuGet registry; no
# Wine and no test run.
set -euo pipefail
linux_build=$(realpath "$1")
linux_arm64_build=$(realpath "$2")
win32_zip=$(realpath "$3")
win64_zip=$(realpath "$4")
work_dir=$(realpath -m "$5")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
export DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
mkdir -p "$work_dir/natives"

for arch in x86 x64; do
    zip_var=win32_zip; [ $arch = x64 ] && zip_var=win64_zip
    rm -rf "$work_dir/zip-$arch" && mkdir -p "$work_dir/zip-$arch"
    unzip -q "${!zip_var}" -d "$work_dir/zip-$arch"
done
zip_bin() { echo "$work_dir"/zip-"$1"/OrvixLib-*/bin/"$2"; }
# Stripped, as the Windows DLLs are.
strip --strip-unneeded -o "$work_dir/natives/libOrvixLib.so" "$linux_build/lib/libOrvixLib.so.1"
mkdir -p "$work_dir/natives/arm64"
aarch64-linux-gnu-strip --strip-unneeded -o "$work_dir/natives/arm64/libOrvixLib.so" \
    "$linux_arm64_build/lib/libOrvixLib.so.1"
strip --strip-unneeded -o "$work_dir/natives/orvix-service" "$linux_build/bin/orvix-service"
aarch64-linux-gnu-strip --strip-unneeded -o "$work_dir/natives/arm64/orvix-service" \
    "$linux_arm64_build/bin/orvix-service"

commit=$(git -C "$repo" rev-parse HEAD 2>/dev/null || true)
# The packages' files carry the last commit's time, as every artefact does,
# so that two packs of one commit are the same bytes. Outside a git checkout
# (a source tarball) they carry 2000-01-01: a zip stores no time before 1980.
: "${SOURCE_DATE_EPOCH:=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 946684800)}"
export SOURCE_DATE_EPOCH DeterministicTimestamp=$SOURCE_DATE_EPOCH
dotnet pack "$here/OrvixLib.Net.csproj" -c Release --nologo -v quiet \
    --artifacts-path "$work_dir/artifacts" -o "$work_dir/feed" \
    -p:OrvixWinX86Dll="$(zip_bin x86 OrvixLib.dll)" -p:OrvixWinX64Dll="$(zip_bin x64 OrvixLib.dll)" \
    -p:OrvixLinuxX64So="$work_dir/natives/libOrvixLib.so" \
    -p:OrvixLinuxArm64So="$work_dir/natives/arm64/libOrvixLib.so" ${commit:+-p:RepositoryCommit=$commit}
ls "$work_dir"/feed/OrvixLib.*.nupkg
dotnet pack "$here/testing/OrvixLib.Testing.csproj" -c Release --nologo -v quiet \
    --artifacts-path "$work_dir/artifacts-testing" -o "$work_dir/feed" \
    -p:OrvixServiceLinuxX64="$work_dir/natives/orvix-service" \
    -p:OrvixServiceLinuxArm64="$work_dir/natives/arm64/orvix-service" \
    -p:OrvixServiceWinX64="$(zip_bin x64 orvix-service.exe)" \
    -p:OrvixServiceWinX86="$(zip_bin x86 orvix-service.exe)" ${commit:+-p:RepositoryCommit=$commit}
ls "$work_dir"/feed/OrvixLib.Testing.*.nupkg
