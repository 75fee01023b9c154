# Fails unless the shared library's dynamic symbol table defines exactly one
# symbol: the function edprobe.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(STRIP "${symbols}" symbols)
message(STATUS "exports of ${LIBRARY}:\n${symbols}")
if(NOT symbols MATCHES "^[0-9a-f]+ T edprobe$")
  message(FATAL_ERROR "expected exactly one exported function, edprobe; got:\n${symbols}")
endif()
