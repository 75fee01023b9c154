# 32-bit x86 Linux: the shared library, the tool and the unit and export
# tests built with -m32 and run by CTest as 32-bit programs, the whole suite
# on any kernel:
#  - where the kernel runs 32-bit programs, directly;
#  - where it refuses them, inside a private namespace whose own binfmt
#    handler runs every 32-bit program under qemu-i386-static, so that the
#    tool the tests start through sh runs too (scripts/lib/binfmt.sh:
#    in_i386_namespace);
#  - where that namespace cannot be had (Linux before 6.7), with CTest
#    calling qemu-i386-static directly. The tests that start the tool through
#    sh cannot run then: the stage says so.
# No binfmt handler is ever registered for the whole machine: it would take
# Wine's programs from wine64.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
stage_needs cmake make g++-multilib googletest nlohmann-json3-dev
# qemu-user-static runs the 32-bit programs where the kernel does not.
kernel_runs_32bit || stage_needs qemu-user-static util-linux
stage_needs_end
cd "$EDPROBE_ROOT"

run=()
native=ON
exclude=()
# The unit suite runs in the preset's shards, but where tests must be left
# out by name: then each case is a test of its own.
shards=()
if kernel_runs_32bit; then
    echo "== this kernel runs 32-bit x86 programs: the tests run directly"
else
    if i386_namespace_works; then
        echo "== $KERNEL_32BIT_WHY: the stage runs in a namespace where" \
             "qemu-i386-static runs every 32-bit program"
        run=(in_i386_namespace)
    else
        echo "== $KERNEL_32BIT_WHY, and the namespace cannot be had ($I386_NAMESPACE_WHY):" \
             "CTest calls qemu-i386-static directly"
        native=OFF
        # These start build-linux32/edprobe through sh, which cannot run it.
        exclude=(-E "^ToolProgram\\.")
        shards=(-DEDPROBE_TEST_SHARDS=0)
    fi
fi

# The toolchain is told how the programs run (its own check would only see
# the kernel).
"${run[@]}" cmake --preset linux32 -DEDPROBE_I386_NATIVE="$native" "${shards[@]}"
"${run[@]}" cmake --build --preset linux32 -j "$JOBS"
"${run[@]}" ctest --preset linux32 -j "$JOBS" "${exclude[@]}"
skipped_cases build-linux32
if [ ${#exclude[@]} -gt 0 ]; then
    tests="$(ctest --preset linux32 -N -R "^ToolProgram\\." |
             sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd' ')"
    not_run "the 32-bit tests that start the tool through sh: $tests" \
            "$KERNEL_32BIT_WHY, and $I386_NAMESPACE_WHY"
fi
