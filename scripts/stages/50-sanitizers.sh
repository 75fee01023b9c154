# The whole unit suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (any report fails the test), then the concurrency test under
# ThreadSanitizer. The large-file tests stay out: they scan GiBs, and the
# large-file stage runs them.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_build_tools
# The decoder of values' codecs, so that its tests run them under the
# sanitizers too.
stage_needs libopenjp2-7-dev libpng-dev libaec-dev
stage_needs_end
cd "$EDPROBE_ROOT"

echo "== asan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"
skipped_cases build-asan

echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS" --target edprobe_export_tests
ctest --preset tsan
