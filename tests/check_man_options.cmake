# The man page's OPTIONS name the options of the tool's one option table
# (cli/options.cpp), in its order, with the same short names and values:
# `edprobe --help`, which is printed from that table, is the reference.
#
#   cmake -DTOOL=path/to/edprobe -DPAGE=man/edprobe.1 -P check_man_options.cmake
#
# Each option is written "SHORT|LONG|VALUE" (a part empty when it has none).
# The man page's last entry, "--", ends the options: the parser knows it,
# and it has no line in the table.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "edprobe --help: status ${rc}")
endif()
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
set(from_help "")
foreach(line IN LISTS help_lines)
  # "  -l, --long  ..." or "      --spool-limit=SIZE  ..."; the lines that go
  # on with an option's text start further in.
  if(line MATCHES "^  (    |-([A-Za-z0-9]), )--([a-z][a-z-]*)(=([A-Z]+))?( |$)")
    list(APPEND from_help "${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_5}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/doc_lines.cmake)
file(READ ${PAGE} page)
split_lines("${page}" page_lines)
man_section_lines("${page_lines}" OPTIONS option_lines)
set(from_page "")
set(after_tp FALSE)
foreach(raw IN LISTS option_lines)
  restore("${raw}" line)
  if(line STREQUAL ".TP")
    set(after_tp TRUE)
  elseif(after_tp)
    set(after_tp FALSE)
    # ".BR \-l \", \" \-\-long", ".B \-\-json", ".BI \-\-spool\-limit= SIZE"
    string(REGEX REPLACE "^\\.[BRI]+ " "" names "${line}")
    string(REPLACE "\\-" "-" names "${names}")
    string(REPLACE "\"" "" names "${names}")
    string(REGEX REPLACE "= +" "=" names "${names}")
    string(REGEX REPLACE " *, *" ", " names "${names}")
    if(names STREQUAL "--")
      continue()
    endif()
    if(names MATCHES "^(-([A-Za-z0-9]), +)?--([a-z][a-z-]*)(=([A-Z]+))?$")
      list(APPEND from_page "${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_5}")
    else()
      message(FATAL_ERROR "the man page's OPTIONS has an entry this check cannot read: ${line}")
    endif()
  endif()
endforeach()

if(from_help STREQUAL "")
  message(FATAL_ERROR "no option found in edprobe --help")
endif()
if(NOT from_help STREQUAL from_page)
  string(REPLACE ";" "\n  " from_help "${from_help}")
  string(REPLACE ";" "\n  " from_page "${from_page}")
  message(FATAL_ERROR "the man page's OPTIONS differ from the option table (edprobe --help)"
                      " (short|long|value):\n--help:\n  ${from_help}\nman page:\n  ${from_page}")
endif()
list(LENGTH from_help count)
message(STATUS "the man page's OPTIONS match the ${count} options of --help")
