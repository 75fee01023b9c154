# 32-bit Windows, the DLL's home: edprobe.dll and the whole unit-test suite
# cross-built with MinGW-w64 and run as 32-bit Windows programs under Wine's
# i386 loader through CTest, with the sample host that loads the DLL at run
# time, a host that links the installed import library, and the checks that
# read the DLL (machine, the one export at ordinal 1, system-DLL-only
# imports, cdecl returns).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
# The i386 loader is wine32, an i386 package: ensure_packages adds the
# architecture first where it is missing. No binfmt handler is registered:
# the loader is called directly, and a handler would get in wine64's way.
ensure_packages cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 googletest \
    nlohmann-json3-dev
cd "$EDPROBE_ROOT"
cmake --preset win32

wine32="$(sed -n 's/^EDPROBE_WINE32:FILEPATH=//p' build-win32/CMakeCache.txt)"
if [ ! -x "$wine32" ]; then
    echo "win32: Wine's i386 loader (/usr/lib/wine/wine, package wine32:i386) was not found;" \
         "the 32-bit tests cannot run" >&2
    exit 1
fi
# The loader is itself a 32-bit x86 Linux program: it runs only where the
# kernel runs those and the i386 libraries are installed.
if ! version="$("$wine32" --version 2>&1)"; then
    echo "win32: Wine's i386 loader $wine32 does not run here: $version" >&2
    echo "win32: (the kernel must run 32-bit x86 programs, and wine32:i386 needs its i386 libraries)" >&2
    exit 1
fi
echo "== $wine32: $version"

# A 32-bit prefix inside the build tree, made before anything runs in it:
# its first start takes seconds, and the test discovery of the build would
# otherwise start it twice at once.
export WINEPREFIX="$EDPROBE_ROOT/build-win32/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
       WINEDLLOVERRIDES="mscoree,mshtml="
wineserver="$(dirname "$wine32")/wineserver"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    start=$SECONDS
    if ! timeout 600 "$wine32" wineboot --init; then
        echo "win32: Wine's i386 loader could not make a 32-bit prefix in $WINEPREFIX" >&2
        exit 1
    fi
    timeout 60 "$wineserver" -w || true
    echo "== 32-bit Wine prefix made in $((SECONDS - start)) s"
fi

# One Wine server and its services for the whole stage, started here with
# their output going nowhere: each program then starts in a few hundredths
# of a second, where a server that ends with its last program makes each
# test start Wine's services afresh (seconds), and those services would keep
# CTest waiting on the test's output. At the end the server is stopped and
# waited for, so the stage leaves nothing running.
trap '"$wineserver" -k 2>/dev/null || true; timeout 60 "$wineserver" -w || true' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
timeout 120 "$wine32" wineboot </dev/null >/dev/null 2>&1 || {
    echo "win32: Wine's i386 loader could not start Wine in $WINEPREFIX" >&2
    exit 1
}

cmake --build --preset win32 -j "$JOBS"

# The equality tests hold every candidate-search form the 32-bit build finds
# on this processor to the plain one: it must find every form the processor
# has.
forms="$("$wine32" build-win32/tests/edprobe_tests.exe --gtest_filter='Candidates.ThePlainForm*' |
         tr -d '\r' | sed -n 's/^candidate search form available: //p')"
echo "== candidate search forms the 32-bit tests run:" $forms
for form in sse2 avx2 avx512bw; do
    if grep -qw "$form" /proc/cpuinfo && ! grep -qx "$form" <<<"$forms"; then
        echo "win32: the processor has $form but the 32-bit build does not use it" >&2
        exit 1
    fi
done

# One try per test: in eight runs of this stage (848 test starts) Wine
# started every test, so a failure here is a real one.
ctest --preset win32 -j "$JOBS"

# A host that links the import library, found through the installed CMake
# package (named directly: the toolchain searches only the MinGW root), run
# with the installed DLL on Wine's search path.
prefix="$EDPROBE_ROOT/build-win32/stage-install"
rm -rf "$prefix" build-win32/consumer
cmake --install build-win32 --prefix "$prefix" >/dev/null
cmake -S tests/consumer -B build-win32/consumer -Dedprobe_DIR="$prefix/lib/cmake/edprobe" \
      -DCMAKE_TOOLCHAIN_FILE="$EDPROBE_ROOT/cmake/mingw-i686.cmake" >/dev/null
cmake --build build-win32/consumer >/dev/null
WINEPATH="Z:$prefix/bin" "$wine32" build-win32/consumer/consumer.exe examples/forecast.grb2
