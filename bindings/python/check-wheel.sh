#!/usr/bin/env bash
# check-wheel.sh PYTHON WHEEL WORK_DIR [stripped]
# Installs the built wheel into a fresh virtual environment, with no index
# and no network, and runs the binding's tests against the installed package
# from a folder outside the source tree, with neither LD_LIBRARY_PATH nor
# ORVIX_LIBRARY: the library must come from inside the wheel. With
# "stripped" (a wheel users install), its library must be stripped too.
set -euo pipefail
python=$1
wheel=$(realpath "$2")
work_dir=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
unset LD_LIBRARY_PATH ORVIX_LIBRARY

rm -rf "$work_dir" && mkdir -p "$work_dir"
"$python" -m venv "$work_dir/venv"
"$work_dir/venv/bin/python" -m pip install --quiet --no-index "$wheel"
cd "$work_dir"
venv_python=$work_dir/venv/bin/python
installed=$("$venv_python" -c "import orvixlib; print(orvixlib.__file__)")
case "$installed" in
    "$work_dir/venv/"*) echo "testing the installed package: $installed" ;;
    *) echo "FAIL: orvixlib came from $installed, not the virtual environment"; exit 1 ;;
esac
loaded=$("$venv_python" -c "import orvixlib; print(orvixlib.Library().path)")
case "$loaded" in
    "$work_dir/venv/"*) echo "the library loaded from the wheel: $loaded" ;;
    *) echo "FAIL: the library came from $loaded, not from inside the wheel"; exit 1 ;;
esac
if [ "${4:-}" = stripped ]; then
    file -L "$loaded" | grep -q ", stripped" || { echo "FAIL: the wheel's library is not stripped"; exit 1; }
    service=$("$venv_python" -c "import orvixlib.testing as t; print(t.packaged_service())")
    file -L "$service" | grep -q ", stripped" || { echo "FAIL: the wheel's orvix-service is not stripped"; exit 1; }
    echo "the wheel's library and orvix-service are stripped"
fi
service=$("$venv_python" -c "import orvixlib.testing as t; print(t.packaged_service())")
[ -x "$service" ] || { echo "FAIL: the installed $service is not executable"; exit 1; }
if [ "${4:-}" = stripped ] && [ "$(uname -s)" = Linux ]; then
    # The wheel's tag promises no more of the system than glibc 2.17: the
    # service it carries needs none of it, linked whole.
    if readelf -lW "$service" | grep -q "INTERP" || readelf -dW "$service" | grep -q "(NEEDED)"; then
        echo "FAIL: the wheel's orvix-service needs a loader or shared libraries:"
        readelf -dW "$service" | grep "(NEEDED)" || true
        exit 1
    fi
    echo "the wheel's orvix-service is executable and statically linked"
fi
header_version=$(PYTHONPATH=$here "$python" -c "import orvixlib._version as v; print(v.__version__)")
wheel_version=$("$venv_python" -c "import orvixlib; print(orvixlib.__version__)")
[ "$wheel_version" = "$header_version" ] ||
    { echo "FAIL: the wheel says $wheel_version, the header $header_version"; exit 1; }
case "$(basename "$wheel")" in
    orvixlib-"$header_version"-py3-none-*.whl) ;;
    *) echo "FAIL: the wheel's name $(basename "$wheel") is not of version $header_version"; exit 1 ;;
esac
"$venv_python" -c "import importlib.resources as r, orvixlib; assert (r.files(orvixlib) / 'py.typed').is_file()" ||
    { echo "FAIL: the wheel holds no py.typed"; exit 1; }
"$venv_python" -m unittest discover -s "$here/tests" -t "$here/tests"

echo "== orvixlib.testing's pytest fixture, the service the wheel carries, Debian's pytest"
if "$python" -c "import pytest" 2> /dev/null; then
    "$python" -m venv --system-site-packages "$work_dir/venv-pytest"
    "$work_dir/venv-pytest/bin/python" -m pip install --quiet --no-index "$wheel"
    (cd "$work_dir" && env -u ORVIX_SERVICE "$work_dir/venv-pytest/bin/python" -m pytest -q \
        -p no:cacheprovider "$here/tests/pytest")
else
    echo "pytest is not installed (python3-pytest): the fixture's test is left out"
fi
