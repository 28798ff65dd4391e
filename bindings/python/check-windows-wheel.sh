#!/usr/bin/env bash
# check-windows-wheel.sh PYTHON WHEEL MACHINE WORK_DIR
# Installs a Windows wheel as pip on Windows would, with pip's own platform
# check (--platform, no index), and checks that it holds the package, its
# py.typed, the header's version, an OrvixLib.dll of MACHINE (x86, x64)
# that is the DLL a host loads, and orvix-service.exe for orvixlib.testing. There is no Windows Python here, so the
# package itself runs from the Linux wheel's test.
set -euo pipefail
python=$1
wheel=$(realpath "$2")
machine=$3
work_dir=$(realpath -m "$4")
here=$(cd "$(dirname "$0")" && pwd)
case "$machine" in
    x86) platform=win32 ;;
    x64) platform=win_amd64 ;;
    *) echo "usage: $0 PYTHON WHEEL x86|x64 WORK_DIR"; exit 2 ;;
esac

header_version=$(PYTHONPATH=$here "$python" -c "import orvixlib._version as v; print(v.__version__)")
[ "$(basename "$wheel")" = "orvixlib-$header_version-py3-none-$platform.whl" ] ||
    { echo "FAIL: $(basename "$wheel") is not orvixlib-$header_version-py3-none-$platform.whl"; exit 1; }

rm -rf "$work_dir" && mkdir -p "$work_dir"
"$python" -m pip install --quiet --no-index --no-deps --only-binary=:all: --platform "$platform" \
    --target "$work_dir/site" "$wheel"
for file in orvixlib/__init__.py orvixlib/py.typed orvixlib/OrvixLib.dll orvixlib/testing.py \
            orvixlib/bin/orvix-service.exe; do
    [ -f "$work_dir/site/$file" ] || { echo "FAIL: the installed wheel lacks $file"; exit 1; }
done
wheel_version=$(cd "$work_dir/site" && "$python" -c "import orvixlib; print(orvixlib.__version__)")
[ "$wheel_version" = "$header_version" ] ||
    { echo "FAIL: the wheel says $wheel_version, the header $header_version"; exit 1; }
/usr/bin/python3 "$here/../../tests/windows/inspect_dll.py" "$work_dir/site/orvixlib/OrvixLib.dll" \
    --machine "$machine" --version "$header_version"
