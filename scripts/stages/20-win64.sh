# 64-bit Windows: edprobe.dll and the whole unit-test suite cross-built with
# MinGW-w64 and run under Wine through CTest, with the sample host that loads
# the DLL at run time and the check of the DLL's exports and imports.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
# wine64 alone runs 64-bit programs; no i386 architecture is needed.
ensure_packages cmake make g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 googletest \
    nlohmann-json3-dev
cd "$EDPROBE_ROOT"
cmake --preset win64

# Make the Wine prefix (inside the build tree) before anything runs in it:
# its first start takes tens of seconds, and the test discovery of the build
# would otherwise start it twice at once.
wine64="$(sed -n 's/^EDPROBE_WINE64:FILEPATH=//p' build-win64/CMakeCache.txt)"
[ -x "$wine64" ] || { echo "wine64 not found by the win64 configure" >&2; exit 1; }
export WINEPREFIX="$EDPROBE_ROOT/build-win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    start=$SECONDS
    timeout 600 "$wine64" wineboot --init
    echo "== Wine prefix made in $((SECONDS - start)) s"
fi
# The Wine server of this prefix outlives its last program by a few seconds:
# wait for it, so the stage leaves nothing running.
trap 'timeout 60 /usr/lib/wine/wineserver64 -w || true' EXIT

cmake --build --preset win64 -j "$JOBS"
# Every test is deterministic; a second try absorbs only a failure of Wine
# to start a program (seen once: a test that printed nothing, in 0.02 s),
# while a real failure fails both times.
ctest --preset win64 -j "$JOBS" --repeat until-pass:2

# A host that links the import library, found through the installed CMake
# package (named directly: the toolchain searches only the MinGW root), run
# with the installed DLL on Wine's search path.
prefix="$EDPROBE_ROOT/build-win64/stage-install"
rm -rf "$prefix" build-win64/consumer
cmake --install build-win64 --prefix "$prefix" >/dev/null
cmake -S tests/consumer -B build-win64/consumer -Dedprobe_DIR="$prefix/lib/cmake/edprobe" \
      -DCMAKE_TOOLCHAIN_FILE="$EDPROBE_ROOT/cmake/mingw-x86_64.cmake" >/dev/null
cmake --build build-win64/consumer >/dev/null
WINEPATH="Z:$prefix/bin" "$wine64" build-win64/consumer/consumer.exe examples/forecast.grb2
