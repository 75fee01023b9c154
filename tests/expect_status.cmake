# Runs COMMAND (its words separated by "|") and fails unless it ends with
# exit status STATUS and its output does not match FORBID (when given).
# CTest itself only tells zero from nonzero.
#   cmake "-DCOMMAND=..." -DSTATUS=1 [-DFORBID=regex] -P expect_status.cmake
string(REPLACE "|" ";" COMMAND "${COMMAND}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "exit status ${rc}\nstdout:\n${out}stderr:\n${err}")
if(NOT rc STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected exit status ${STATUS}, got ${rc}")
endif()
if(DEFINED FORBID AND "${out}${err}" MATCHES "${FORBID}")
  message(FATAL_ERROR "output matches '${FORBID}'")
endif()
