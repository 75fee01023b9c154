# What a stage could not run on this machine, said so that nobody misses it.
# shellcheck shell=bash

# not_run WHAT WHY: says, in a block that cannot be missed, that WHAT was not
# run on this machine and why (each may run over several lines: they are
# joined). scripts/test repeats it in its closing summary: it names in
# EDPROBE_NOT_RUN the file where the stages leave these lines.
not_run() {
    local stage line what why
    stage="$(basename "$0" .sh)"
    line="$(printf '%80s' '' | tr ' ' '!')"
    what="$(printf '%s' "$1" | tr '\n' ' ' | tr -s ' ')"
    why="$(printf '%s' "$2" | tr '\n' ' ' | tr -s ' ')"
    echo
    echo "$line"
    echo "!!! NOT RUN on this machine: $what"
    echo "!!! why: $why"
    echo "$line"
    echo
    if [ -n "${EDPROBE_NOT_RUN:-}" ]; then
        printf '%s: %s (why: %s)\n' "$stage" "$what" "$why" >>"$EDPROBE_NOT_RUN"
    fi
}

# skipped_cases BUILD: lists the gtest cases that the last CTest run in
# BUILD skipped inside its shard tests (tests/CMakeLists.txt:
# EDPROBE_TEST_SHARDS). CTest counts such a shard as passed, so its own list
# of the tests that did not run leaves them out; gtest's reason for each is
# in the log named.
skipped_cases() {
    local log="$1/Testing/Temporary/LastTest.log" cases
    [ -f "$log" ] || return 0
    cases="$(tr -d '\r' <"$log" |
             sed -n 's/^\[  SKIPPED \] \([A-Za-z_][A-Za-z0-9_/.]*\) ([0-9]* ms)$/\1/p' | sort -u)"
    [ -n "$cases" ] || return 0
    echo "The following cases of the shards were skipped (gtest's reasons: $log):"
    sed 's/^/\t /' <<<"$cases"
}
