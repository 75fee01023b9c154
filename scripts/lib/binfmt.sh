# 32-bit x86 programs run through qemu-i386-static in a namespace of their own.
# shellcheck shell=bash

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
