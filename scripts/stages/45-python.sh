# The Python package: built and installed into a venv with Debian's packages
# alone, as the README tells, then its tests (pytest): every kind of source
# against the tool's `--all` listing, errors, threads, and files over HTTP
# from a local nginx that the tests start and stop. The module must need the
# C and C++ runtimes alone, and no process of the tests may be left behind.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
source "$EDPROBE_ROOT/python/venv.sh"
ensure_build_tools
stage_needs "${EDPROBE_PYTHON_BUILD_PACKAGES[@]}" "${EDPROBE_PYTHON_TEST_PACKAGES[@]}"
# The inventory's tests run on a Dask LocalCluster, and show its progress
# bar with tqdm. extract()'s test holds its output against ecCodes' grib_ls,
# and the README's worked example opens its extract with ecCodes' Python
# module (test dependencies only: the package never runs or loads them).
stage_needs python3-pandas python3-dask python3-distributed python3-tqdm libeccodes-tools \
    python3-eccodes
# The inventory's picture is drawn with matplotlib (Agg).
stage_needs python3-matplotlib
# coordinates() places projected grids with pyproj.
stage_needs python3-pyproj
# The xarray backend, held to cfgrib's datasets (cfgrib: a test oracle only).
stage_needs python3-xarray python3-cfgrib
stage_needs_end
cd "$EDPROBE_ROOT"

fail() { echo "FAILED: $*" >&2; exit 1; }
out="$EDPROBE_ROOT/build-python"
mkdir -p "$out"

echo "== the tool, to compare listings with"
# The native stage's (scripts/test runs this stage after it): built here
# only when this stage runs without it.
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target edprobe_cli >/dev/null
tool="$EDPROBE_ROOT/build/edprobe"

echo "== pip install --no-build-isolation . (in a venv)"
venv="$out/venv"
make_venv "$venv"
install_into_venv "$venv" >"$out/pip.log" 2>&1 || { cat "$out/pip.log"; fail "pip install"; }
tail -n 1 "$out/pip.log"

# Run from outside the source tree, so that the installed package is tested.
module="$(cd /tmp && "$venv/bin/python" -c 'import edprobe._edprobe as m; print(m.__file__)')"
echo "module: $module"
case "$module" in "$venv"/*) ;; *) fail "edprobe was imported from $module, not the venv" ;; esac
needed="$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
echo "needs: $needed"
for lib in $needed; do
    case "$lib" in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.*) ;;
        # The codecs the decoder reads JPEG 2000, PNG and CCSDS data with,
        # the system's own (the Debian package depends on them).
        libopenjp2.so.* | libpng16.so.* | libaec.so.* | libz.so.*) ;;
        *) fail "the module needs $lib" ;;
    esac
done
(cd /tmp && "$venv/bin/python" -c "import edprobe; print(edprobe.messages('$EDPROBE_ROOT/examples/forecast.grb2'))")

echo "== pytest"
basetemp="$out/pytest-tmp"
rm -rf "$basetemp"
set +e
(cd "$out" && EDPROBE_TOOL="$tool" EDPROBE_REQUIRE_TOOL=1 EDPROBE_REQUIRE_HTTP=1 EDPROBE_REQUIRE_DASK=1 \
    "$venv/bin/python" -m pytest -p no:cacheprovider --basetemp="$basetemp" -rs \
    "$EDPROBE_ROOT/python/tests")
status=$?
set -e
# The tests stop their nginx. One still running (a test killed half way)
# is found by the pid file in its prefix, ended by that id, and fails the stage.
leftover=0
while IFS= read -r pidfile; do
    pid="$(cat "$pidfile" 2>/dev/null || true)"
    if [ -n "$pid" ] && grep -qF -- "$basetemp" "/proc/$pid/cmdline" 2>/dev/null; then
        echo "left behind: nginx, process $pid" >&2
        kill "$pid" 2>/dev/null || true
        leftover=1
    fi
done < <(find "$basetemp" -name nginx.pid 2>/dev/null)
[ $leftover -eq 0 ] || fail "the tests left processes running"
case $status in
    0) echo "pytest passed" ;;
    5) fail "pytest collected no tests" ;;
    *) fail "pytest ended with status $status" ;;
esac
rm -rf "$basetemp"
