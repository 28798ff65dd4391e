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
cmake --workflow --preset linux-package
cmake --workflow --preset linux-arm64-package
cmake --workflow --preset win32-package
cmake --workflow --preset win64-package
bindings/dotnet/pack.sh build/linux-package build/linux-arm64-package \
    build/win32-package/package/OrvixLib-*-windows-x86.zip \
    build/win64-package/package/OrvixLib-*-windows-x64.zip build/nuget
