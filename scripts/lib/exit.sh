# Clean-up at a script's exit.
# shellcheck shell=bash

# at_exit COMMAND: runs COMMAND (a shell command line) when the script exits,
# after those registered later. One EXIT trap holds them all, so that helpers
# can each leave their clean-up without undoing another's.
EDPROBE_AT_EXIT=()
at_exit() {
    EDPROBE_AT_EXIT+=("$1")
    trap edprobe_run_at_exit EXIT
}
edprobe_run_at_exit() {
    local i
    for ((i = ${#EDPROBE_AT_EXIT[@]} - 1; i >= 0; i--)); do
        eval "${EDPROBE_AT_EXIT[i]}" || true
    done
}
