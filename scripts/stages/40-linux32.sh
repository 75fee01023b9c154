# 32-bit x86: the unit tests built with -m32, linked statically and run under
# qemu-i386-static, called by CTest directly. No binfmt handler is registered
# (that would get in Wine's way), and no i386 packages are needed.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages cmake make g++-multilib qemu-user-static googletest nlohmann-json3-dev
cd "$EDPROBE_ROOT"
cmake --preset linux32
cmake --build --preset linux32 -j "$JOBS"
ctest --preset linux32 -j "$JOBS"
