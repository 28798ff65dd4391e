#!/usr/bin/env bash
# check-wheel.sh PYTHON WORK_DIR
# Builds the binding's wheel offline, installs it into a fresh virtual
# environment and runs the binding's tests against the installed package,
# from a folder outside the source tree.
set -euo pipefail
python=$1
work_dir=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work_dir" && mkdir -p "$work_dir/source"
# Built from a copy: setuptools leaves build/ and *.egg-info beside its input.
cp -r "$here/pyproject.toml" "$here/README.md" "$here/orvixlib" "$work_dir/source/"
# The wheel carries the header's version written out, since the header is
# not beside the copy.
version=$(PYTHONPATH=$here "$python" -c "import orvixlib._version as v; print(v.__version__)")
printf '"""The package'"'"'s version, written when the wheel was built."""
__version__ = "%s"
'     "$version" > "$work_dir/source/orvixlib/_version.py"
"$python" -m pip wheel --quiet --no-deps --no-index --no-build-isolation "$work_dir/source" \
    -w "$work_dir/dist"
"$python" -m venv "$work_dir/venv"
"$work_dir/venv/bin/python" -m pip install --quiet --no-index "$work_dir"/dist/orvixlib-*.whl
cd "$work_dir"
installed=$("$work_dir/venv/bin/python" -c "import orvixlib; print(orvixlib.__file__)")
case "$installed" in
    "$work_dir/venv/"*) echo "testing the installed package: $installed" ;;
    *) echo "FAIL: orvixlib came from $installed, not the virtual environment"; exit 1 ;;
esac
wheel_version=$("$work_dir/venv/bin/python" -c "import orvixlib; print(orvixlib.__version__)")
[ "$wheel_version" = "$version" ] || { echo "FAIL: the wheel says $wheel_version, the header $version"; exit 1; }
"$work_dir/venv/bin/python" -c "import importlib.resources as r, orvixlib; assert (r.files(orvixlib) / 'py.typed').is_file()" ||
    { echo "FAIL: the wheel holds no py.typed"; exit 1; }
"$work_dir/venv/bin/python" -m unittest discover -s "$here/tests" -t "$here/tests"
