# valgrind memcheck over the code that fills buffers: the export (its tests),
# the tool (its tests, and the program run on the fixtures) and the field
# reader and the check (their tests): no invalid access, no use of
# uninitialised memory (which only memcheck sees here), nothing definitely
# or indirectly leaked. It runs on the native stage's build, after it. The
# equality tables of the locator and of its candidate search forms stay out
# (four fifths of the time under valgrind): the sanitizer stage runs them,
# and the export's tests and the tool drive the same locator here. So do
# the large-file tests (they scan GiBs).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_build_tools
stage_needs valgrind
stage_needs_end
cd "$EDPROBE_ROOT"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target edprobe_tests edprobe_export_tests edprobe_cli

echo "== unit tests"
memcheck ./build/tests/edprobe_tests --gtest_brief=1 \
    --gtest_filter='-ScanEquality.*:EveryForm/CandidateSearch.*'
echo "== export tests"
memcheck ./build/tests/edprobe_export_tests --gtest_brief=1

echo "== the tool on the fixtures"
# Sample files and seed inputs, a directory, a missing file: every path the
# tool takes. Its exit status (2 here) is not what is checked; valgrind's is.
set +e
memcheck ./build/edprobe --long examples/* fuzz/corpus/locatemsg/* fuzz/corpus \
    build/no-such-file >/dev/null 2>&1
status=$?
set -e
if [ $status -ne 2 ]; then
    echo "memcheck of the tool failed (status $status)"
    memcheck ./build/edprobe --long examples/* fuzz/corpus/locatemsg/* fuzz/corpus build/no-such-file
    exit 1
fi
# The walk, the listing, JSON and standard input (a file, and a pipe that is
# spooled). The tool's own status may be 1 (notes.txt holds no message):
# memcheck's is 42.
tool_memcheck() {
    local status=0
    memcheck ./build/edprobe "$@" >/dev/null || status=$?
    if [ $status -eq 42 ]; then
        echo "memcheck of the tool failed: edprobe $*"
        exit 1
    fi
}
tool_memcheck -r --all --json examples fuzz/corpus
tool_memcheck --all - <examples/forecast.grb2
cat examples/forecast.grb2 examples/temperature.grb | tool_memcheck --all -
echo "memcheck clean"
