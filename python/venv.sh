# Sourced by the scripts (the python stage, scripts/package, scripts/bench):
# the Debian packages the Python package builds and is tested with, and a
# venv with it installed, as the README tells a user to do it.
# shellcheck shell=bash

# What building the package needs (Debian's own; nothing from PyPI).
EDPROBE_PYTHON_BUILD_PACKAGES=(cmake make g++ python3-dev python3-venv python3-pip
    python3-setuptools python3-wheel python3-skbuild pybind11-dev python3-pybind11
    libopenjp2-7-dev libpng-dev libaec-dev)
# What its tests and the benchmark need besides.
EDPROBE_PYTHON_TEST_PACKAGES=(python3-pytest python3-fsspec python3-aiohttp python3-numpy nginx)

# make_venv DIR: a venv at DIR, made by Debian's python3 and seeing
# Debian's modules (--system-site-packages), anew each time.
make_venv() {
    local dir="$1"
    rm -rf "$dir"
    # Not the python3 on PATH, which may be another interpreter.
    /usr/bin/python3 -m venv --system-site-packages "$dir"
}

# install_into_venv DIR: builds the package from the source tree and installs
# it into the venv at DIR (the README's command).
install_into_venv() {
    local dir="$1"
    (cd "$EDPROBE_ROOT" && "$dir/bin/python" -m pip install --no-build-isolation --no-input \
        --disable-pip-version-check . )
}
