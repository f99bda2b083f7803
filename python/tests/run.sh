#!/usr/bin/env bash
# pip install ./python into a fresh virtual environment that sees the
# system's packages (numpy, pytest), reaching no package index, then runs the
# package's tests with the installed package. Takes QV001_PYTHON,
# QV001_VENV, and QV001_LIBRARY and QV001_QVHOST for the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python="${QV001_PYTHON:-/usr/bin/python3}"
venv="${QV001_VENV:?QV001_VENV names the virtual environment to make}"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --disable-pip-version-check "$here/.."
# From the environment's folder, so that the installed package is the one imported.
cd "$venv"
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$here"
