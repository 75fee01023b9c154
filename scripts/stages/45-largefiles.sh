# Files past 2 and 4 GiB, made sparse in a temporary directory (set TMPDIR to
# put them elsewhere). Each probe scans GiBs of zeros, so the tests run one
# at a time, apart from the unit suite.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_build_tools
cd "$EDPROBE_ROOT"
cmake --preset default >/dev/null
cmake --build --preset default -j "$JOBS" --target edprobe_large_tests
ctest --preset large
