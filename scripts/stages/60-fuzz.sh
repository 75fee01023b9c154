# Runs each libFuzzer target for FUZZ_SECONDS (default 60) from the seed
# corpora in fuzz/corpus/. Any finding (a difference from the reference, a
# sanitizer report, a crash or a hang) fails the stage and leaves the input
# that caused it in build-fuzz/findings/. New inputs the fuzzers keep go to
# build-fuzz/corpus/, never into the tree.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages cmake make clang-14 libclang-rt-14-dev llvm-14
cd "$EDPROBE_ROOT"
seconds="${FUZZ_SECONDS:-60}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14 || true)}"
mkdir -p build-fuzz/findings
status=0
for target in locatemsg unpackbits fields check; do
    extra=()
    case "$target" in
        # Longer than two chunks, so inputs can cross the chunk edges by
        # themselves too.
        locatemsg) extra=(-max_len=70000 -dict=fuzz/locatemsg.dict) ;;
    esac
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    log="build-fuzz/$target.log"
    echo "== fuzzing $target for $seconds s"
    if ./build-fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=3072 -print_final_stats=1 "${extra[@]}" \
        -artifact_prefix="build-fuzz/findings/$target-" \
        "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
    else
        status=1
        echo "FINDING in $target; the input is in build-fuzz/findings/, the log says:"
        tail -n 60 "$log"
    fi
done
exit $status
