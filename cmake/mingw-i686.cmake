# Cross build for 32-bit Windows (i386 PE) with MinGW-w64.
#   cmake --preset win32   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86)
set(EDPROBE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
