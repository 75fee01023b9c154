# Native Linux build: library, tool, unit tests, export and dynamic-section
# checks, the man page's check, install and a find_package consumer.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_build_tools
# For the check of the man page.
ensure_packages mandoc groff-base
cd "$EDPROBE_ROOT"
cmake --preset default
cmake --build --preset default -j "$JOBS"
ctest --preset default -j "$JOBS"

# Install into a scratch prefix and build a consumer against it.
prefix="$EDPROBE_ROOT/build/stage-install"
rm -rf "$prefix" build/consumer
cmake --install build --prefix "$prefix"
cmake -S tests/consumer -B build/consumer -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build/consumer >/dev/null
./build/consumer/consumer examples/forecast.grb2
