# Shared by the scripts: where things are, and installing what is missing.
# shellcheck shell=bash

EDPROBE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export EDPROBE_ROOT
JOBS="$(nproc 2>/dev/null || echo 2)"
export JOBS

# ensure_packages PKG... installs the Debian packages that are not installed
# yet; on a machine that has them all it does nothing and needs no network.
# A name may carry an architecture (wine32:i386): one the machine does not
# have yet is added first.
ensure_packages() {
    local missing=() pkg arch
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    for pkg in "${missing[@]}"; do
        [[ "$pkg" == *:* ]] || continue
        arch="${pkg##*:}"
        if [ "$arch" != "$(dpkg --print-architecture)" ] &&
           ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            echo "== adding the $arch architecture"
            $sudo dpkg --add-architecture "$arch"
            # The package lists must now be fetched for it too.
            unset EDPROBE_APT_UPDATED
        fi
    done
    echo "== installing: ${missing[*]}"
    if [ -z "${EDPROBE_APT_UPDATED:-}" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
        export EDPROBE_APT_UPDATED=1
    fi
    # Another install may hold the package lock (two stages or builds at
    # once): wait for it rather than fail.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"
}

# What every native build needs.
ensure_build_tools() {
    ensure_packages cmake make g++ libgtest-dev googletest nlohmann-json3-dev
}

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

# ---------------------------------------------------------------------------
# 32-bit x86 programs. An x86-64 kernel normally runs them itself; one built
# or booted without IA-32 emulation (ia32_emulation=0) refuses them with
# "Exec format error" (status 126), Wine's i386 loader among them.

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

# in_i386_namespace COMMAND...: runs COMMAND in a private user and mount
# namespace whose own binfmt_misc hands every i386 ELF program (executables
# and PIEs) to qemu-i386-static, so that a 32-bit program started by anything
# inside (a shell, a test) runs. The handler's F flag opens the emulator once,
# at registration. Outside the namespace the machine stays as it was: no
# handler is ever registered for the whole machine, where it would take
# Wine's programs from wine64. Per-namespace binfmt_misc needs Linux 6.7 or
# later; i386_namespace_works says whether it is there.
in_i386_namespace() {
    local qemu rule
    qemu="$(command -v qemu-i386-static)" || {
        echo "qemu-i386-static is missing (qemu-user-static)" >&2
        return 127
    }
    rule=':edprobe-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
    rule+=':\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
    rule+=":$qemu:F"
    unshare --user --map-root-user --mount -- sh -c '
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null &&
            printf "%s" "$1" >/proc/sys/fs/binfmt_misc/register || {
            echo "in_i386_namespace: no binfmt_misc of its own in a user namespace here" >&2
            exit 126
        }
        shift
        exec "$@"' sh "$rule" "$@"
}

# i386_namespace_works: whether in_i386_namespace runs a 32-bit program
# here; after a no, I386_NAMESPACE_WHY says why. EDPROBE_I386_NAMESPACE=0
# answers no, to exercise the fallback.
i386_namespace_works() {
    if [ "${EDPROBE_I386_NAMESPACE:-1}" = 0 ]; then
        I386_NAMESPACE_WHY="EDPROBE_I386_NAMESPACE=0 says not to use it"
        return 1
    fi
    run_exit42_i386 in_i386_namespace && return 0
    I386_NAMESPACE_WHY="a user namespace gets no binfmt_misc of its own here"
    I386_NAMESPACE_WHY+=" (that needs Linux 6.7+): status $EXIT42_STATUS"
    I386_NAMESPACE_WHY+="${EXIT42_ERR:+, $EXIT42_ERR}"
    return 1
}

# ---------------------------------------------------------------------------
# Wine

# wine_start LOADER PREFIX [ARCH]: the Wine of LOADER (wine64, or the i386
# loader with ARCH win32) in the prefix PREFIX, for the rest of the script.
# It exports WINEPREFIX and the settings every program needs (no debug
# output; no Mono or Gecko, whose setup is slow and which nothing here uses),
# makes the prefix if it is not there yet, then starts one Wine server and
# Wine's services for the script. Each program then starts in hundredths of a
# second; a server that ends with its last program would make each program
# start Wine's services afresh (seconds), and those services would hold its
# output open, keeping CTest waiting. At the script's exit the server is
# stopped and waited for, so nothing is left running.
wine_start() {
    local loader="$1" start
    export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -n "${3:-}" ]; then export WINEARCH="$3"; else unset WINEARCH; fi
    WINESERVER="$(dirname "$loader")/wineserver"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        start=$SECONDS
        if ! timeout 600 "$loader" wineboot --init </dev/null; then
            echo "$loader could not make a Wine prefix in $WINEPREFIX" >&2
            return 1
        fi
        timeout 60 "$WINESERVER" -w || true
        echo "== Wine prefix $WINEPREFIX made in $((SECONDS - start)) s"
    fi
    local server
    server="$(printf '%q' "$WINESERVER")"
    at_exit "$server -k 2>/dev/null; timeout 60 $server -w"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    if ! timeout 120 "$loader" wineboot </dev/null >/dev/null 2>&1; then
        echo "$loader could not start Wine in $WINEPREFIX" >&2
        return 1
    fi
}

# ---------------------------------------------------------------------------
# Consumers and memcheck

# build_consumer PREFIX DIR [TOOLCHAIN-FILE]: builds tests/consumer, a C host
# that finds edprobe through find_package, in DIR against the edprobe
# installed in PREFIX, and names the program in CONSUMER. The package is
# named directly: a cross toolchain searches only its own root.
build_consumer() {
    local prefix="$1" dir="$2" config
    config="$(find "$prefix" -name edprobeConfig.cmake -print -quit)"
    [ -n "$config" ] || { echo "no edprobeConfig.cmake in $prefix" >&2; return 1; }
    rm -rf "$dir"
    cmake -S "$EDPROBE_ROOT/tests/consumer" -B "$dir" -Dedprobe_DIR="$(dirname "$config")" \
          ${3:+-DCMAKE_TOOLCHAIN_FILE="$3"} >/dev/null
    cmake --build "$dir" >/dev/null
    CONSUMER="$dir/consumer"
    [ ! -f "$CONSUMER.exe" ] || CONSUMER="$CONSUMER.exe"
}

# memcheck PROGRAM ARG...: runs PROGRAM under valgrind memcheck, which ends
# it with status 42 on an invalid access, a use of uninitialised memory, or a
# definite or indirect leak; otherwise the program's own status stands.
memcheck() {
    valgrind --quiet --error-exitcode=42 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect "$@"
}
