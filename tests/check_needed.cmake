# Fails unless the dynamic section of LIBRARY (the shared library, or the
# tool) asks for the C library alone (libc.so): nothing of the C++ or GCC
# runtimes (libstdc++, libgcc_s), nor glibc's loader (ld-linux), which their
# unwinder would bring, nor anything else. ALSO, when given, is a pattern of
# further names allowed.
execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
if(NOT entries)
  message(FATAL_ERROR "no NEEDED entry in ${LIBRARY}; not a dynamic section?\n${dynamic}")
endif()
set(needed)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
message(STATUS "${LIBRARY} needs: ${needed}")
foreach(name IN LISTS needed)
  if(NOT name MATCHES "^libc\\.so\\.[0-9]+$" AND NOT (ALSO AND name MATCHES "${ALSO}"))
    message(FATAL_ERROR "${LIBRARY} needs ${name}; it must need the C library alone")
  endif()
endforeach()
