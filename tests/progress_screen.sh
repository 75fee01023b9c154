#!/bin/sh
# The progress line as a person sees it: the tool runs in a tmux pane over a
# tree and a FIFO fed slowly; the screen is read during the run (the line is
# there, below the answers already printed) and after it (nothing of the
# line left, the answers and the error note intact). A sparse file of 1 TiB
# shows its bytes in every mode, and Ctrl-C, like a write to a closed pipe,
# leaves nothing of the line. Then the rules off a
# terminal: nothing on a standard error that is a file, unless --progress,
# and nothing on the terminal with --no-progress.
#   progress_screen.sh TOOL EXAMPLES_DIR
# Status 77 when tmux is missing (CTest counts it as skipped).
set -eu
tool=$1
examples=$2
command -v tmux >/dev/null || { echo "tmux not found (apt-get install tmux)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/edprobe-progress.XXXXXX")
socket=""
panes=0
cleanup() {
    [ -z "$socket" ] || tmux -S "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A tree of a few files, and a FIFO fed 12 MB over about 3 seconds, then a
# message: the tool spends those seconds on it, the tree done before.
mkdir -p "$work/tree/sub"
cp "$examples/forecast.grb2" "$work/tree/a.grb2"
cp "$examples/temperature.grb" "$work/tree/sub/b.grb"
cp "$examples/notes.txt" "$work/tree/sub/c.txt"
feed() {  # feed FIFO: bounded, so a tool that never opens it stops nothing
    # shellcheck disable=SC2016 # the child expands its own arguments
    timeout 30 sh -c '
        exec >"$1"
        i=0
        while [ $i -lt 30 ]; do head -c 400000 /dev/zero; sleep 0.1; i=$((i + 1)); done
        cat "$2"' feed "$1" "$examples/forecast.grb2" &
}
cd "$work"

# capture: the pane's text as it stands.
capture() { tmux -S "$socket" capture-pane -p -t run; }
# wait_for TEXT SECONDS: polls the screen until TEXT is on it.
wait_for() {
    tries=$(($2 * 10))
    while [ $tries -gt 0 ]; do
        capture | grep -qF -- "$1" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}
# in_pane COMMAND: runs COMMAND in a fresh 100x30 pane (a shell's own
# terminal), then says END-OF-RUN and the status, and stays. Each run has a
# tmux server of its own, the one before ended.
in_pane() {
    [ -z "$socket" ] || tmux -S "$socket" kill-server 2>/dev/null || true
    panes=$((panes + 1))
    socket="$work/tmux.$panes"
    tmux -S "$socket" -f /dev/null new-session -d -s run -x 100 -y 30 \
        "$1; echo END-OF-RUN status=\$?; sleep 60"
}

echo "== on a terminal: -r over a tree, then a slow FIFO, then a missing file"
mkfifo slow
feed slow
in_pane "'$tool' --long -r tree slow missing"
# The tree is done in a moment; the line shows while the FIFO is read.
wait_for "edprobe: 3/5 files," 10 || { capture; fail "no progress line during the run"; }
during=$(capture)
echo "-- the screen during the run:"
echo "$during"
echo "$during" | grep -q "^edprobe: 3/5 files, [0-9.]* [KM]iB scanned, [0-9.]* [KM]iB/s" ||
    fail "the progress line is not what it should be"
echo "$during" | grep -q "^tree/a.grb2: 2 start=" || fail "the answers are not above the line"
wait_for "END-OF-RUN" 40 || { capture; fail "the tool did not end"; }
after=$(capture)
echo "-- the screen after it:"
echo "$after"
echo "$after" | grep -q "scanned\|files," && fail "the progress line was left on the screen"
# The answers as the tool gives them off a terminal, then the FIFO's, the
# note and the status, each on a line of its own, nothing else.
"$tool" --long -r tree >expected.txt || [ $? -eq 1 ]  # c.txt holds none
printf '%s\n' "slow: 2 start=12000021 length=191" "edprobe: missing: No such file or directory" \
    "END-OF-RUN status=2" >>expected.txt
echo "$after" | grep -v '^$' >screen.txt
diff expected.txt screen.txt || fail "the tool's output is not intact"
rm slow

echo "== a sparse file of 1 TiB, in every mode: bytes shown, and nothing left after Ctrl-C"
# The hole reads as zeros, found in no time by no scan: the tool is still
# at it when it is stopped, whatever the machine.
truncate -s 1T huge || fail "cannot make a sparse file"
for mode in "--all" "--fields" "--check" "-w parameterNumber=0 --extract"; do
    out=""
    case $mode in *--extract) out=">extracted.grb2" ;; esac
    # The pane's shell outlives the Ctrl-C (a trap, which the tool does
    # not inherit: it starts with SIGINT's default action).
    in_pane "trap : INT; '$tool' $mode huge $out"
    wait_for " GiB scanned" 60 || { capture; fail "$mode: the line shows no GiB scanned"; }
    echo "-- $mode, during the run: $(capture | grep scanned)"
    tmux -S "$socket" send-keys -t run C-c
    wait_for "END-OF-RUN" 20 || { capture; fail "$mode: Ctrl-C did not end the tool"; }
    capture | grep -q "scanned" && { capture; fail "$mode: the line stayed after Ctrl-C"; }
    capture | grep -q "END-OF-RUN status=130" || { capture; fail "$mode: not ended by SIGINT"; }
done
rm -f huge extracted.grb2

echo "== a write to a closed pipe (SIGPIPE): nothing left"
# head takes the first answer and goes; the tool's next answer, once the
# FIFO is in, meets the closed pipe.
mkfifo slow
feed slow
in_pane "{ '$tool' --all '$examples/forecast.grb2' slow; echo \$? >status; } | head -n 1"
wait_for "scanned" 10 || { capture; fail "no progress line while the FIFO is read"; }
wait_for "END-OF-RUN" 40 || { capture; fail "the tool did not end"; }
capture | grep -q "scanned" && { capture; fail "the line stayed after SIGPIPE"; }
[ "$(cat status)" = 141 ] || fail "the tool was not ended by SIGPIPE: status $(cat status)"
rm slow

echo "== --no-progress on a terminal: nothing"
mkfifo slow
feed slow
in_pane "'$tool' --no-progress slow"
sleep 1.5
capture | grep -q "scanned" && fail "--no-progress drew the line"
wait_for "END-OF-RUN" 40 || fail "the tool did not end"
rm slow

echo "== input typed on the terminal (FILE -): nothing drawn over it"
in_pane "'$tool' -"
sleep 1.5
capture | grep -q "scanned" && fail "the line was drawn over the typed input"
tmux -S "$socket" send-keys -t run C-d
wait_for "END-OF-RUN status=1" 10 || { capture; fail "the tool did not end at the end of its input"; }

echo "== standard error a file: nothing; with --progress, the line"
mkfifo slow
feed slow
"$tool" slow >out.txt 2>err.txt
[ -s err.txt ] && fail "drawn on a standard error that is not a terminal: $(cat err.txt)"
grep -q "^slow: 2$" out.txt || fail "the answer is wrong: $(cat out.txt)"
feed slow
"$tool" --progress slow >out.txt 2>err.txt
tr '\r' '\n' <err.txt | grep -q "^edprobe: 0/1 file, .* scanned" || fail "--progress drew nothing in a file"
grep -q "scanned" out.txt && fail "the progress went to standard output"
grep -q "^slow: 2$" out.txt || fail "the answer is wrong: $(cat out.txt)"
echo "progress: as shown"
