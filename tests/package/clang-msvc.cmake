# A Microsoft-ABI toolchain without Microsoft's tools: clang for
# ${EDPROBE_MSVC_ARCH}-pc-windows-msvc, linking with lld-link (found as
# lld-link on the PATH: put /usr/lib/llvm-14/bin first). There is no
# Microsoft C runtime, so CMake's test program is not linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${EDPROBE_MSVC_ARCH}-pc-windows-msvc)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES EDPROBE_MSVC_ARCH)
