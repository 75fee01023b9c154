# 32-bit x86 Linux: the shared library, the tool and the unit and export
# tests built with -m32 and run by CTest as 32-bit programs: directly where
# the kernel runs them, else under qemu-i386-static, called directly. No
# binfmt handler is registered (that would get in Wine's way).
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages cmake make g++-multilib googletest nlohmann-json3-dev
cd "$EDPROBE_ROOT"

# The toolchain decides the same way (cmake/linux-i386.cmake); this only
# says it and installs qemu where it is needed.
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'int main(void) { return sizeof(void*) == 4 ? 0 : 3; }\n' >"$probe_dir/probe.c"
gcc -m32 "$probe_dir/probe.c" -o "$probe_dir/probe"
if "$probe_dir/probe" 2>"$probe_dir/err"; then
    echo "== this kernel runs 32-bit x86 programs: the tests run directly"
else
    echo "== this kernel refuses 32-bit x86 programs (a tiny one ended with status $?:" \
         "$(cat "$probe_dir/err")): the tests run under qemu-i386-static"
    ensure_packages qemu-user-static
fi

cmake --preset linux32
cmake --build --preset linux32 -j "$JOBS"
ctest --preset linux32 -j "$JOBS"
