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
rm -rf "$prefix"
cmake --install build --prefix "$prefix"
build_consumer "$prefix" build/consumer
"$CONSUMER" examples/forecast.grb2
