# 64-bit Windows: edprobe.dll and the whole unit-test suite cross-built with
# MinGW-w64 and run under Wine through CTest, with the sample host that loads
# the DLL at run time and the check of the DLL's exports and imports.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
# wine64 alone runs 64-bit programs; no i386 architecture is needed.
stage_needs cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 googletest \
    nlohmann-json3-dev
stage_needs_end
cd "$EDPROBE_ROOT"
# The toolchain lists a cross build's tests when CTest runs them, not when
# they are built: the build runs no Windows program.
cmake --preset win64
wine64="$(sed -n 's/^EDPROBE_WINE64:FILEPATH=//p' build-win64/CMakeCache.txt)"
[ -x "$wine64" ] || { echo "wine64 not found by the win64 configure" >&2; exit 1; }

cmake --build --preset win64 -j "$JOBS"

wine_start "$wine64" "$EDPROBE_ROOT/build-win64/wineprefix"
# One try per test: the tests are deterministic and each starts in the Wine
# already running, so a failure is the test's own.
ctest --preset win64 -j "$JOBS"
skipped_cases build-win64

# A host that links the import library, found through the installed CMake
# package, run with the installed DLL on Wine's search path.
prefix="$EDPROBE_ROOT/build-win64/stage-install"
rm -rf "$prefix"
cmake --install build-win64 --prefix "$prefix" >/dev/null
build_consumer "$prefix" build-win64/consumer "$EDPROBE_ROOT/cmake/mingw-x86_64.cmake"
WINEPATH="Z:$prefix/bin" "$wine64" "$CONSUMER" examples/forecast.grb2
