# Build for 32-bit x86 Linux with the host's multilib GCC, to run the unit
# tests' 32-bit paths (32-bit size_t and long, 64-bit file offsets on a
# 32-bit system) under qemu-i386-static. Programs are linked statically so
# that they need no 32-bit loader or libraries on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Called directly: no binfmt handler is registered for i386 programs.
find_program(EDPROBE_QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${EDPROBE_QEMU_I386})
