# Fails if mandoc's linter or groff (all warnings on) says anything about the
# man page, or if it lacks a section that a reader of edprobe(1) looks for.
execute_process(COMMAND ${MANDOC} -T lint -W all ${PAGE}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint (status ${rc}):\n${out}")
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z (status ${rc}):\n${out}")
endif()
file(READ ${PAGE} page)
foreach(section IN ITEMS SYNOPSIS OPTIONS OUTPUT "EXIT STATUS" EXAMPLES)
  if(NOT page MATCHES "\n\\.SH \"?${section}\"?\n")
    message(FATAL_ERROR "the man page has no ${section} section")
  endif()
endforeach()
if(NOT page MATCHES "ends the calling process")
  message(FATAL_ERROR "the man page lacks the library's warning about the process exit")
endif()
