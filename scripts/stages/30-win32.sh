# 32-bit Windows, the DLL's home: edprobe.dll cross-built with MinGW-w64 and
# read, not run (no 32-bit programs run here): machine, the one export at
# ordinal 1, system-DLL-only imports, and cdecl returns.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686 nlohmann-json3-dev
cd "$EDPROBE_ROOT"
cmake --preset win32
cmake --build --preset win32 -j "$JOBS"
ctest --preset win32 -j "$JOBS"
