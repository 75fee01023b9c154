# Shared by the MinGW-w64 toolchain files: include it after setting
# EDPROBE_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)

# The "posix" flavour of the Debian cross compilers: its C++ runtime has
# std::thread and std::mutex, which the "win32" flavour of GCC 12 lacks.
set(CMAKE_C_COMPILER ${EDPROBE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EDPROBE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${EDPROBE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${EDPROBE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here (tests, the tool, the sample host) run on machines
# without MinGW, under Wine among others: link the GCC, C++ and threads
# runtimes into them so they need only Windows system DLLs. The DLL itself
# asks for the same in probe/CMakeLists.txt.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests of a Windows build are listed when CTest runs them, not when
# they are built (gtest_discover_tests' default mode): the build then starts
# no Windows program, so it needs no Wine and completes where Wine's loader
# cannot run, such as the i386 one on a kernel that refuses 32-bit programs.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
