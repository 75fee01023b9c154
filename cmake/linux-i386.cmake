# Build for 32-bit x86 Linux with the host's multilib GCC (g++-multilib), to
# run the tests' 32-bit paths: 32-bit size_t and long, 64-bit file offsets on
# a 32-bit system, the shared library as a 32-bit host loads it.
#   cmake --preset linux32   or   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386.cmake ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# An x86-64 kernel normally runs 32-bit x86 programs itself: then the built
# programs run directly and this is no cross build. A kernel built or booted
# without that (ia32_emulation=0) refuses them: then CTest runs them under
# qemu-i386-static, called directly, which cannot reach a 32-bit program that
# a test starts itself (no binfmt handler is registered for the machine: it
# would take Wine's programs from wine64). A tiny 32-bit program, built and
# run once, tells which. -DEDPROBE_I386_NATIVE=OFF asks for qemu regardless;
# ON says the programs run as they are, as in the namespace where
# scripts/stages/40-linux32.sh runs them on such a kernel.
get_property(edprobe_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT edprobe_in_try_compile)
  if(NOT DEFINED EDPROBE_I386_NATIVE)
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/i386-probe)
    file(WRITE ${probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 3; }\n")
    execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 probe.c -o probe
                    WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${CMAKE_C_COMPILER} -m32 cannot build a 32-bit program "
                          "(install g++-multilib):\n${err}")
    endif()
    execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(rc EQUAL 0)
      set(native ON)
    else()
      set(native OFF)
      message(WARNING "This kernel does not run 32-bit x86 programs (a tiny one ended with "
                      "'${rc}' ${err}): the 32-bit programs run under qemu-i386-static.")
    endif()
    set(EDPROBE_I386_NATIVE ${native} CACHE BOOL
        "32-bit x86 programs run directly here (OFF: under qemu-i386-static)")
  endif()
  if(EDPROBE_I386_NATIVE)
    set(CMAKE_CROSSCOMPILING FALSE)
  else()
    find_program(EDPROBE_QEMU_I386 qemu-i386-static)
    if(NOT EDPROBE_QEMU_I386)
      message(FATAL_ERROR "32-bit x86 programs do not run directly here, and "
                          "qemu-i386-static is missing (install qemu-user-static)")
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${EDPROBE_QEMU_I386})
  endif()
endif()
