# 32-bit Windows, the DLL's home: edprobe.dll and the whole unit-test suite
# cross-built with MinGW-w64 and run as 32-bit Windows programs under Wine's
# i386 loader through CTest, with the sample host that loads the DLL at run
# time, a host that links the installed import library, and the checks that
# read the DLL (machine, the one export at ordinal 1, system-DLL-only
# imports, cdecl returns).
#
# Wine's i386 loader is itself a 32-bit x86 Linux program. Where the kernel
# refuses those (scripts/lib/i386.sh: kernel_runs_32bit), the stage does all
# that runs no 32-bit program (the build with every test program, the checks
# that read the DLL, the host linked against the installed import library),
# says in a block that cannot be missed that the 32-bit programs were not
# run, and passes. Where the kernel runs them, a loader that fails fails the stage.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
# The i386 loader is wine32, an i386 package: stage_needs adds the
# architecture first where it is missing. The toolchain builds the test
# programs where it finds the loader. No binfmt handler is registered: the
# loader is called directly, and a handler would get in wine64's way.
stage_needs cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 googletest \
    nlohmann-json3-dev
stage_needs_end
cd "$EDPROBE_ROOT"
# The toolchain lists a cross build's tests when CTest runs them, not when
# they are built: the build runs no 32-bit program.
cmake --preset win32

wine32="$(sed -n 's/^EDPROBE_WINE32:FILEPATH=//p' build-win32/CMakeCache.txt)"
if [ ! -x "$wine32" ]; then
    echo "win32: Wine's i386 loader (/usr/lib/wine/wine, package wine32:i386) was not found;" \
         "the 32-bit tests cannot run" >&2
    exit 1
fi
runs=1
kernel_runs_32bit || runs=0
if [ $runs -eq 1 ]; then
    # It runs only where the i386 libraries are installed too.
    if ! version="$("$wine32" --version 2>&1)"; then
        echo "win32: Wine's i386 loader $wine32 does not run here: $version" >&2
        echo "win32: (this kernel is taken to run 32-bit x86 programs, so that is a failure;" \
             "wine32:i386 needs its i386 libraries too)" >&2
        exit 1
    fi
    echo "== $wine32: $version"
else
    echo "== $KERNEL_32BIT_WHY: Wine's i386 loader cannot run here"
fi

cmake --build --preset win32 -j "$JOBS"

if [ $runs -eq 1 ]; then
    wine_start "$wine32" "$EDPROBE_ROOT/build-win32/wineprefix" win32

    # The equality tests hold every candidate-search form the 32-bit build
    # finds on this processor to the plain one: it must find every form the
    # processor has.
    forms="$("$wine32" build-win32/tests/edprobe_tests.exe --gtest_list_tests \
                 --gtest_filter='EveryForm/CandidateSearch.*' |
             tr -d '\r' | sed -n 's/^  [A-Za-z0-9_]*\/\([a-z0-9]*\).*/\1/p' | sort -u)"
    echo "== candidate search forms the 32-bit tests run:" $forms
    for form in sse2 avx2 avx512bw; do
        if grep -qw "$form" /proc/cpuinfo && ! grep -qx "$form" <<<"$forms"; then
            echo "win32: the processor has $form but the 32-bit build does not use it" >&2
            exit 1
        fi
    done

    # One try per test: the tests are deterministic and each starts in the
    # Wine already running, so a failure is the test's own.
    ctest --preset win32 -j "$JOBS"
    skipped_cases build-win32
else
    # The checks that read the DLL: the tests of tests/windows whose command
    # does not name the loader. They are taken from that folder alone, since
    # listing the test programs' tests would run them.
    static="$(ctest --test-dir build-win32/tests/windows -N -V |
              awk -v loader="$wine32" '
                  / Test command: / { runs = index($0, loader) > 0 }
                  /^ *Test +#[0-9]+: / { if (!runs) print $3 }')"
    [ -n "$static" ] || { echo "win32: no check that reads the DLL was found" >&2; exit 1; }
    echo "== the checks that read the DLL:" $static
    ctest --test-dir build-win32/tests/windows --output-on-failure --no-tests=error \
          -R "^($(paste -sd'|' <<<"$static"))\$"
fi

# A host that links the import library, found through the installed CMake
# package, run with the installed DLL on Wine's search path.
prefix="$EDPROBE_ROOT/build-win32/stage-install"
rm -rf "$prefix"
cmake --install build-win32 --prefix "$prefix" >/dev/null
build_consumer "$prefix" build-win32/consumer "$EDPROBE_ROOT/cmake/mingw-i686.cmake"
if [ $runs -eq 1 ]; then
    WINEPATH="Z:$prefix/bin" "$wine32" "$CONSUMER" examples/forecast.grb2
else
    not_run "the 32-bit Windows programs (built and read, not run): the unit and export tests,
         the sample hosts, the candidate-search forms' check" \
            "$KERNEL_32BIT_WHY, and Wine's i386 loader is one"
fi
