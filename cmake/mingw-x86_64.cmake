# Cross build for 64-bit Windows (x86-64 PE) with MinGW-w64.
#   cmake --preset win64   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake ...
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(EDPROBE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Built programs run under Wine when it is there (tests, the sample host):
# CTest and test discovery put this in front of them. The Wine prefix lives
# in the build tree so a build never touches ~/.wine; Mono and Gecko are
# turned off because nothing here needs them and their setup is slow.
find_program(EDPROBE_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
if(EDPROBE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
          WINEDLLOVERRIDES=mscoree,mshtml= ${EDPROBE_WINE64})
endif()
