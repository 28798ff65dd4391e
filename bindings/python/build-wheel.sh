#!/usr/bin/env bash
# build-wheel.sh PYTHON LIBRARY PLATFORM_TAG OUT_DIR SERVICE
#
# Builds the orvixlib wheel offline with Debian's setuptools and wheel, with
# LIBRARY (libOrvixLib.so.1 or OrvixLib.dll) packed inside the package,
# SERVICE (orvix-service, or orvix-service.exe) in its bin/ for
# orvixlib.testing, and the header's version written out, and tags it for
# PLATFORM_TAG (such as manylinux2014_x86_64, win32, win_amd64). Prints the
# wheel's path.
set -euo pipefail
python=$1
library=$2
platform_tag=$3
out_dir=$(realpath -m "$4")
service=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Built from a copy: setuptools leaves build/ and *.egg-info beside its input.
mkdir -p "$work/source"
cp -r "$here/pyproject.toml" "$here/README.md" "$here/orvixlib" "$work/source/"
cp "$here/../../LICENSE" "$work/source/LICENSE"
rm -rf "$work/source/orvixlib/__pycache__"
version=$(PYTHONPATH=$here "$python" -c "import orvixlib._version as v; print(v.__version__)")
printf '"""The package'"'"'s version, written when the wheel was built."""\n__version__ = "%s"\n' \
    "$version" > "$work/source/orvixlib/_version.py"
cp "$library" "$work/source/orvixlib/$(basename "$library")"
mkdir -p "$work/source/orvixlib/bin"
cp "$service" "$work/source/orvixlib/bin/$(basename "$service")"
chmod 755 "$work/source/orvixlib/bin/$(basename "$service")"
"$python" -m pip wheel --quiet --no-deps --no-index --no-build-isolation "$work/source" -w "$work/dist"

# The pure wheel setuptools made, retagged for the platform of the library
# it now holds.
"$python" -m wheel unpack --dest "$work/unpacked" "$work"/dist/orvixlib-*.whl > /dev/null
# The service is run by its path: the wheel records it executable (pip
# installs the mode the wheel holds), which setuptools' copy does not keep.
chmod 755 "$work"/unpacked/orvixlib-*/orvixlib/bin/*
wheel_info=$(echo "$work"/unpacked/orvixlib-*/orvixlib-*.dist-info/WHEEL)
sed -i -e "s/^Tag: .*/Tag: py3-none-$platform_tag/" -e "s/^Root-Is-Purelib: .*/Root-Is-Purelib: false/" \
    "$wheel_info"
mkdir -p "$out_dir"
rm -f "$out_dir"/orvixlib-*-"$platform_tag".whl
"$python" -m wheel pack --dest-dir "$out_dir" "$work"/unpacked/orvixlib-* > /dev/null
echo "$out_dir/orvixlib-$version-py3-none-$platform_tag.whl"
