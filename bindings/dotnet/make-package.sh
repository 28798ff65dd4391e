#!/usr/bin/env bash
# make-package.sh
#
# Builds the four native libraries the OrvixLib NuGet package carries (the
# Linux x64 and arm64 shared libraries, the x86 and the x64 DLL) and packs
# it, from the repository's root: build/nuget/feed/OrvixLib.VERSION.nupkg.
# Needs what the linux-package, linux-arm64-package, win32-package and
# win64-package presets need (CMake, a C++ compiler, g++-aarch64-linux-gnu,
# mingw-w64, clang, lld, llvm) and the .NET SDK. bindings/dotnet/check-package.sh
# is the test of the package.
set -euo pipefail
cd "$(dirname "$0")/../.."

# What the four builds and the pack need, looked for before any of them
# starts, so that a missing tool is named at once rather than after the
# native builds.
# Each word is a tool, or its names separated by "|".
missing=()
for tool in cmake g++ aarch64-linux-gnu-g++ i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix \
            "clang++|clang++-14" "ld.lld|ld.lld-14" "llvm-dlltool|llvm-dlltool-14" dotnet; do
    found=0
    IFS='|' read -ra names <<< "$tool"
    for name in "${names[@]}"; do command -v "$name" > /dev/null && found=1; done
    [ $found -eq 1 ] || missing+=("${names[0]}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "make-package.sh: missing ${missing[*]}" >&2
    echo "  Debian: apt-get install cmake g++ g++-aarch64-linux-gnu g++-mingw-w64-i686-posix" \
         "g++-mingw-w64-x86-64-posix clang lld llvm; the .NET SDK (dotnet) is Microsoft's:" \
         "see the README" >&2
    exit 1
fi

cmake --workflow --preset linux-package
cmake --workflow --preset linux-arm64-package
cmake --workflow --preset win32-package
cmake --workflow --preset win64-package
bindings/dotnet/pack.sh build/linux-package build/linux-arm64-package \
    build/win32-package/package/OrvixLib-*-windows-x86.zip \
    build/win64-package/package/OrvixLib-*-windows-x64.zip build/nuget
