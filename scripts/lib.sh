# Shared by the scripts: where things are, and the helpers of scripts/lib/,
# one file per topic:
#   apt.sh       ensure_packages, ensure_build_tools: installing what is missing
#   exit.sh      at_exit: clean-up at the script's exit
#   report.sh    not_run: what this machine could not run, and why;
#                skipped_cases: the cases the shards of a CTest run skipped
#   i386.sh      kernel_runs_32bit: whether the kernel runs 32-bit x86 programs
#   binfmt.sh    in_i386_namespace: 32-bit programs through qemu, in a namespace
#   wine.sh      wine_start: one Wine server for the script
#   consumer.sh  build_consumer: a C host against an installed edprobe
#   memcheck.sh  memcheck: a program under valgrind
# shellcheck shell=bash

EDPROBE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export EDPROBE_ROOT
JOBS="$(nproc 2>/dev/null || echo 2)"
export JOBS

for edprobe_lib in apt exit report i386 binfmt wine consumer memcheck; do
    # shellcheck source=/dev/null
    source "$EDPROBE_ROOT/scripts/lib/$edprobe_lib.sh"
done
unset edprobe_lib
