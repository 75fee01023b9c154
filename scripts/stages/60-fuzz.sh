# Runs each libFuzzer target for FUZZ_SECONDS seconds of its own CPU time
# from the seed corpora in fuzz/corpus/, as many side by side as there are
# cores. By default the five share about five minutes of CPU time by the
# cores they have: 60 s each with a core apiece, 24 s each on 2 cores, so
# the stage fuzzes for about a minute by the clock on any machine. A budget
# of CPU time, not of the clock, gives each target the same work whatever
# runs beside it; a target is still ended after ten times its budget by the
# clock, and never before it has replayed its whole corpus. Any finding (a difference from the
# reference, a sanitizer report, a crash or a hang) fails the stage and
# leaves the input that caused it in build-fuzz/findings/. New inputs the
# fuzzers keep go to build-fuzz/corpus/, never into the tree.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
stage_needs cmake make clang-14 libclang-rt-14-dev llvm-14
# The decoder's codecs, as the native build has them.
stage_needs libopenjp2-7-dev libpng-dev libaec-dev
stage_needs_end
cd "$EDPROBE_ROOT"
targets=(locatemsg unpackbits fields check decode)
cores=$((JOBS < ${#targets[@]} ? JOBS : ${#targets[@]}))
seconds="${FUZZ_SECONDS:-$((60 * cores / ${#targets[@]}))}"

cmake --preset fuzz >/dev/null
# The targets alone: the rooms' plain objects and the seed writer, which the
# preset builds too, are not run here.
cmake --build --preset fuzz -j "$JOBS" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}"
mkdir -p build-fuzz/findings

# cpu_seconds PID: the user and system CPU seconds process PID has used.
ticks="$(getconf CLK_TCK)"
cpu_seconds() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    # The fields after "PID (NAME) ": utime and stime are the 12th and 13th.
    read -r -a fields <<<"${stat##*) }"
    echo $(((fields[11] + fields[12]) / ticks))
}

# fuzz TARGET: runs one target for its budget; its status is 0 when it found
# nothing. libFuzzer ends a run interrupted by SIGINT with status 72, after
# its final statistics and a line that says so.
interrupted=72
fuzz() {
    local target="$1" extra=() pid status=0 used=0
    case "$target" in
        # Longer than two chunks, so inputs can cross the chunk edges by
        # themselves too.
        locatemsg) extra=(-max_len=70000 -dict=fuzz/locatemsg.dict) ;;
    esac
    local corpus="build-fuzz/corpus/$target" log="build-fuzz/$target.log"
    mkdir -p "$corpus"
    ./build-fuzz/fuzz/${target}_fuzz -max_total_time=$((seconds * 10)) -timeout=10 \
        -rss_limit_mb=3072 -print_final_stats=1 "${extra[@]}" \
        -artifact_prefix="build-fuzz/findings/$target-" \
        "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        used="$(cpu_seconds "$pid")" || break
        # INITED: the corpus has been replayed.
        if [ "$used" -ge "$seconds" ] && grep -qw INITED "$log"; then
            kill -INT "$pid" 2>/dev/null || true
            break
        fi
        sleep 1
    done
    wait "$pid" || status=$?
    if [ "$status" -eq "$interrupted" ] && grep -q 'libFuzzer: run interrupted; exiting' "$log"; then
        status=0
    fi
    if [ "$status" -eq 0 ]; then
        echo "== $target: $seconds CPU seconds"
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" |
            sed "s/^/$target: /"
    else
        echo "FINDING in $target (status $status); the input is in build-fuzz/findings/, the log says:"
        tail -n 60 "$log"
    fi
    return "$status"
}

echo "== fuzzing ${targets[*]}, $seconds CPU seconds each, $JOBS at a time"
running=0
failed=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit $failed
