# Cross build for 32-bit Windows (i386 PE) with MinGW-w64.
#   cmake --preset win32   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86)
set(EDPROBE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Built programs run under Wine's 32-bit (i386) loader when it is there:
# CTest and test discovery put this in front of them. On Debian that loader
# is /usr/lib/wine/wine, from wine32:i386 (after `dpkg --add-architecture
# i386`), beside wine64; elsewhere set EDPROBE_WINE32 to the loader that runs
# 32-bit programs. The Wine prefix is a 32-bit one in the build tree, so a
# build never touches ~/.wine and nothing 64-bit starts; Mono and Gecko are
# turned off because nothing here needs them and their setup is slow.
# Without the loader the build only reads the DLL (tests/windows).
find_program(EDPROBE_WINE32 NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(EDPROBE_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEARCH=win32 WINEDEBUG=-all
          WINEDLLOVERRIDES=mscoree,mshtml= ${EDPROBE_WINE32})
endif()
