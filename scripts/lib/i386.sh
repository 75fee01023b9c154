# 32-bit x86 programs. An x86-64 kernel normally runs them itself; one built
# or booted without IA-32 emulation (ia32_emulation=0) refuses them with
# "Exec format error" (status 126), Wine's i386 loader among them.
# shellcheck shell=bash

# kernel_runs_32bit: whether this kernel runs 32-bit x86 Linux programs. It
# runs a hand-made 96-byte ELF32 i386 program whose only code is exit(42)
# through int 0x80, so no compiler and no i386 library is needed: status 42
# means it ran. After a no, KERNEL_32BIT_WHY says what happened instead.
# EDPROBE_KERNEL_RUNS_32BIT=1 or 0 forces the answer, to exercise the other
# path; forced to 1 where the kernel refuses, the 32-bit checks fail.
kernel_runs_32bit() {
    case "${EDPROBE_KERNEL_RUNS_32BIT:-}" in
        1) return 0 ;;
        0) KERNEL_32BIT_WHY="EDPROBE_KERNEL_RUNS_32BIT=0 says so"; return 1 ;;
        "") ;;
        *)
            echo "EDPROBE_KERNEL_RUNS_32BIT is 0 or 1, not '$EDPROBE_KERNEL_RUNS_32BIT'" >&2
            exit 2
            ;;
    esac
    run_exit42_i386 && return 0
    KERNEL_32BIT_WHY="this kernel refuses 32-bit x86 programs"
    KERNEL_32BIT_WHY+=" (a tiny one ended with status $EXIT42_STATUS: ${EXIT42_ERR##*: })"
    return 1
}

# run_exit42_i386 [WRAPPER...]: runs the program of write_exit42_i386, through
# WRAPPER if given; true when it ended with 42, its own status. Leaves its
# status in EXIT42_STATUS and what it printed in EXIT42_ERR.
run_exit42_i386() {
    local dir
    dir="$(mktemp -d)"
    write_exit42_i386 "$dir/exit42"
    EXIT42_STATUS=0
    EXIT42_ERR="$("$@" "$dir/exit42" 2>&1)" || EXIT42_STATUS=$?
    rm -rf "$dir"
    [ "$EXIT42_STATUS" -eq 42 ]
}

# write_exit42_i386 FILE: the program of kernel_runs_32bit, 96 bytes.
write_exit42_i386() {
    {
        # ELF header: 32-bit, little-endian, version 1; an executable
        # (2) for i386 (3), entry point 0x08048054; the program header at
        # 52 (0x34), no section headers, header sizes 52 and 32, one
        # program header.
        printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\10\64\0\0\0'
        printf '\0\0\0\0\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0'
        # One loadable segment: the whole file (0x60 bytes in the file and
        # in memory) at 0x08048000, readable and executable, page-aligned.
        printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10\140\0\0\0\140\0\0\0\5\0\0\0\0\20\0\0'
        # At 0x54: mov eax, 1 (exit); mov ebx, 42; int 0x80.
        printf '\270\1\0\0\0\273\52\0\0\0\315\200'
    } >"$1"
    chmod +x "$1"
}
